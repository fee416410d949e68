/*
 * Checks the LXNetUtilities digest, flag, trimming, affix and quote helpers, each against a table
 * of inputs traced with SCOPED_TRACE. The digest test holds both the hex-string results and the
 * raw digests, as rendered by the local hex(), to the same known values. For most helpers, null
 * input is checked separately and should give null or false.
 */
#include <gtest/gtest.h>

#include "kit/LXNetUtilities.h"
#include "kit/StringTestSupport.h"

namespace {

// Each byte becomes two lowercase hex digits, high nibble first, so 0xAB gives "ab". The data must
// not be null, because span() is called on it directly.
std::string hex(const RefPtr<NSData>& data) {
  std::string text;
  for (const uint8_t byte : data->span()) {
    static constexpr char kDigits[] = "0123456789abcdef";
    text += kDigits[byte >> 4];
    text += kDigits[byte & 0xF];
  }
  return text;
}

// Only the UTF-8 bytes up to the first U+0000 are hashed. "abc\0def" hashes like "abc", and a
// leading zero unit hashes like the empty string. The row with é checks that non-ASCII text is
// hashed in its UTF-8 form.
TEST(LXNetUtilitiesDigests, HexOfTheUTF8BytesUpToTheFirstZero) {
  struct Case {
    std::u16string_view text;
    const char* md5;
    const char* sha256;
  } cases[] = {
      {u"", "d41d8cd98f00b204e9800998ecf8427e",
       "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {u"abc", "900150983cd24fb0d6963f7d28e17f72",
       "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {std::u16string_view(u"abc\0def", 7), "900150983cd24fb0d6963f7d28e17f72",
       "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {std::u16string_view(u"\0abc", 4), "d41d8cd98f00b204e9800998ecf8427e",
       "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {u"\u00e9t\u00e9", "deaf6a1e9612a4d8c221e68ee23d58d2",
       "bd010c64132bf5cae8aea89f6762515727dcf68a5dd1de813c87f50a16c4513c"},
  };
  for (const auto& c : cases) {
    const RefPtr<NSString> text = ns(c.text);
    SCOPED_TRACE(utf8(text));
    EXPECT_EQ(utf8(LX_MD5(text)), c.md5);
    EXPECT_EQ(utf8(LX_SHA256(text)), c.sha256);
    // The texts are exactly the hexadecimal form of the raw digests.
    EXPECT_EQ(hex(LX_MD5Data(text)), c.md5);
    EXPECT_EQ(hex(LX_SHA256Data(text)), c.sha256);
  }
}

TEST(LXNetUtilitiesDigests, NullReceiverGivesNull) {
  EXPECT_EQ(LX_MD5(nullptr), nullptr);
  EXPECT_EQ(LX_SHA256(nullptr), nullptr);
  EXPECT_EQ(LX_MD5Data(nullptr), nullptr);
  EXPECT_EQ(LX_SHA256Data(nullptr), nullptr);
}

// Each of the first two units is shifted by the offset that maps 'A' (0x41) to U+1F1E6, which is
// 0x1F1A5, so 'd' (0x64) lands at U+1F209. A third unit is ignored. Fewer than two units, or a
// null code, give an empty string.
TEST(LXNetUtilitiesFlag, EachUnitMovesToTheRegionalIndicators) {
  struct Case {
    RefPtr<NSString> code;
    std::u16string expected;
  } cases[] = {
      {ns(u"DE"), u"\U0001F1E9\U0001F1EA"},
      {ns(u"AZ"), u"\U0001F1E6\U0001F1FF"},
      // No case folding: lower case lands past the regional indicators.
      {ns(u"de"), u"\U0001F209\U0001F20A"},
      {ns(u"USA"), u"\U0001F1FA\U0001F1F8"},
      {ns(u"D"), u""},
      {nullptr, u""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(utf8(c.code));
    EXPECT_EQ(emojiFlagForISOCountryCode(c.code)->units(), c.expected);
  }
}

// Unicode whitespace and newlines are removed, but only at the ends; NEL, no-break, ideographic
// and line or paragraph separators all count. trimmedStringAllowsNil differs only in returning
// null when nothing is left.
TEST(LXNetUtilitiesTrimming, RemovesUnicodeBlanksAtBothEndsOnly) {
  struct Case {
    std::u16string_view text;
    std::u16string_view trimmed;
  } cases[] = {
      {u"  a b  ", u"a b"},
      {u"\t\n\r\v\f a\u00a0b \u0085", u"a\u00a0b"},
      {u"\u3000\u2028\u2029\u00a0\u1680x\u202f\u205f\u2003", u"x"},
      // Format characters are not blanks.
      {u"\u200bx\ufeff", u"\u200bx\ufeff"},
      {u" \t\n\r ", u""},
      {u"", u""},
      {u"\U0001F600 ", u"\U0001F600"},
  };
  for (const auto& c : cases) {
    const RefPtr<NSString> text = ns(c.text);
    SCOPED_TRACE(utf8(text));
    EXPECT_EQ(trimmedString(text)->units(), c.trimmed);
    const RefPtr<NSString> orNil = trimmedStringAllowsNil(text);
    if (c.trimmed.empty()) {
      EXPECT_EQ(orNil, nullptr);
    } else {
      ASSERT_NE(orNil, nullptr);
      EXPECT_EQ(orNil->units(), c.trimmed);
    }
  }
  EXPECT_EQ(trimmedString(nullptr), nullptr);
  EXPECT_EQ(trimmedStringAllowsNil(nullptr), nullptr);
}

// The text is trimmed at both ends before the comparison, so leading blanks do not hide a prefix
// and trailing ones do not hide a suffix.
TEST(LXNetUtilitiesTrimming, PrefixAndSuffixPastBlanks) {
  struct Case {
    std::u16string_view text;
    std::u16string_view affix;
    bool hasPrefix;
    bool hasSuffix;
  } cases[] = {
      {u"  abc", u"ab", true, false},
      {u"  abc", u" ab", false, false},  // the prefix is not trimmed
      {u"abc\n", u"bc", false, true},
      {u"\u3000abc\u3000", u"abc", true, true},
      {u" \t\n", u"", false, false},
      {u" \t\n", u" ", false, false},  // all blank: false for every affix
      {u"abc", u"", false, false},     // an empty affix is never a prefix
      {u"a\U0001F600 ", u"\U0001F600", false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(utf8(ns(c.text)) + "|" + utf8(ns(c.affix)));
    const Ref<NSString> affix = NSString::create(c.affix);
    EXPECT_EQ(hasPrefixIgnoringWhitespaceAndNewlineCharacter(ns(c.text), *affix), c.hasPrefix);
    EXPECT_EQ(hasSuffixIgnoringWhitespaceAndNewlineCharacter(ns(c.text), *affix), c.hasSuffix);
  }
  EXPECT_FALSE(hasPrefixIgnoringWhitespaceAndNewlineCharacter(nullptr, *"a"_ns));
  EXPECT_FALSE(hasSuffixIgnoringWhitespaceAndNewlineCharacter(nullptr, *"a"_ns));
}

// After the blanks are trimmed, one enclosing pair of matching quotes is removed, either both " or
// both '. Mismatched ends or a lone quote leave the text as trimmed. Only the outer pair goes, so
// inner quotes and spaces inside the pair stay.
TEST(LXNetUtilitiesQuotes, OnePairOfTheSameKindGoes) {
  struct Case {
    std::u16string_view text;
    std::u16string_view expected;
  } cases[] = {
      {u" \"abc\" ", u"abc"},
      {u"\n'abc'\t", u"abc"},
      {u"\"abc'", u"\"abc'"},
      {u"\"\"", u""},
      {u"''", u""},
      {u"\"", u"\""},
      {u"'", u"'"},
      {u"\"'abc'\"", u"'abc'"},
      {u"\" abc \"", u" abc "},
      {u"\"a\"b\"", u"a\"b"},
      {u"abc", u"abc"},
      {u"   ", u""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(utf8(ns(c.text)));
    EXPECT_EQ(_trimAndRemoveQuoteString(ns(c.text))->units(), c.expected);
  }
  EXPECT_EQ(_trimAndRemoveQuoteString(nullptr), nullptr);
}

}  // namespace
