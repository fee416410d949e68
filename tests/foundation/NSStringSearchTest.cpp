#include "foundation/NSStringSearch.h"

#include <gtest/gtest.h>

#include "foundation/NSScanner.h"

namespace {

TEST(NSStringSearch, RangeOfStringWithOptions) {
  struct Case {
    std::u16string_view text;
    std::u16string_view target;
    NSStringCompareOptions options;
    NSRange range;  // {0, 0}: the whole text
    NSRange expected;
  } cases[] = {
      {u"abcabc", u"bc", 0, {}, {1, 2}},
      {u"abcabc", u"bc", NSBackwardsSearch, {}, {4, 2}},
      {u"abcabc", u"bc", 0, {2, 3}, kNSRangeNotFound},  // the match must fit the range
      {u"abcabc", u"bc", 0, {2, 4}, {4, 2}},
      {u"abc", u"", 0, {}, kNSRangeNotFound},
      {u"aBC", u"bc", NSCaseInsensitiveSearch, {}, {1, 2}},
      {u"aBC", u"bc", NSLiteralSearch, {}, kNSRangeNotFound},
      // Canonical equivalence, both ways, and the match covers whole segments.
      {u"cafe\u0301!", u"caf\u00e9", 0, {}, {0, 5}},
      {u"caf\u00e9!", u"cafe\u0301", 0, {}, {0, 4}},
      {u"cafe\u0301", u"cafe", 0, {}, kNSRangeNotFound},
      {u"cafe\u0301", u"cafe", NSLiteralSearch, {}, {0, 4}},
      {u"a\u0323\u0307", u"a\u0307\u0323", 0, {}, {0, 3}},  // marks in canonical order
      {u"a\u0323\u0307", u"a\u0307\u0323", NSLiteralSearch, {}, kNSRangeNotFound},
      // A text or a range that begins with combining marks: they are one
      // segment, compared in canonical order.
      {u"\u0307\u0323", u"\u0307\u0323", 0, {}, {0, 2}},
      {u"\u0307\u0323x", u"\u0323\u0307", 0, {}, {0, 2}},
      {u"\u0307\u0323", u"\u0307\u0323", NSBackwardsSearch, {}, {0, 2}},
      {u"x\u0307\u0323y", u"\u0323\u0307y", 0, {1, 3}, {1, 3}},
      {u"x\u0307\u0323y", u"\u0323\u0307", NSBackwardsSearch, {1, 2}, {1, 2}},
      {u"\u0307\u0323x", u"\u0323\u0307", NSLiteralSearch, {}, kNSRangeNotFound},
      {u"a\u0307\u0323", u"\u0323\u0307", 0, {}, kNSRangeNotFound},  // marks stay with their base
      // Full case folding.
      {u"Stra\u00dfe", u"STRASSE", NSCaseInsensitiveSearch, {}, {0, 6}},
      {u"STRASSE", u"stra\u00dfe", NSCaseInsensitiveSearch, {}, {0, 7}},
      {u"\u212a", u"k", NSCaseInsensitiveSearch, {}, {0, 1}},
      {u"\u212a", u"k", NSCaseInsensitiveSearch | NSLiteralSearch, {}, {0, 1}},
      {u"\u00b5", u"\u039c", NSCaseInsensitiveSearch, {}, {0, 1}},
      {u"x\U00010400", u"\U00010428", NSCaseInsensitiveSearch, {}, {1, 2}},  // Deseret, beyond the BMP
      {u"x\U00010400y\U00010400", u"\U00010428", NSCaseInsensitiveSearch | NSBackwardsSearch, {}, {4, 2}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(NSString::create(c.text)->UTF8String() + "|" + NSString::create(c.target)->UTF8String());
    const NSRange range = c.range.length ? c.range : NSRange{0, c.text.size()};
    EXPECT_EQ(rangeOfString(c.text, c.target, c.options, range), c.expected);
  }
}

// Anchored, diacritic-insensitive and width-insensitive searches, alone
// and with the other options.
TEST(NSStringSearch, AnchoredDiacriticAndWidthOptions) {
  constexpr NSStringCompareOptions kAnchored = NSAnchoredSearch;
  constexpr NSStringCompareOptions kDiacritics = NSDiacriticInsensitiveSearch;
  constexpr NSStringCompareOptions kWidth = NSWidthInsensitiveSearch;
  struct Case {
    std::u16string_view text;
    std::u16string_view target;
    NSStringCompareOptions options;
    NSRange range;  // {0, 0}: the whole text
    NSRange expected;
  } cases[] = {
      // Anchored: at the start of the range, or with backwards at its end.
      {u"xab", u"ab", kAnchored, {}, kNSRangeNotFound},
      {u"abx", u"ab", kAnchored, {}, {0, 2}},
      {u"xab", u"ab", kAnchored, {1, 2}, {1, 2}},
      {u"abab", u"ab", kAnchored | NSBackwardsSearch, {}, {2, 2}},
      {u"abx", u"ab", kAnchored | NSBackwardsSearch, {}, kNSRangeNotFound},
      {u"xab", u"ab", kAnchored | NSLiteralSearch, {}, kNSRangeNotFound},
      {u"abx", u"ab", kAnchored | NSLiteralSearch, {}, {0, 2}},
      {u"xab", u"ab", kAnchored | NSLiteralSearch | NSBackwardsSearch, {}, {1, 2}},
      {u"ABx", u"ab", kAnchored | NSCaseInsensitiveSearch, {}, {0, 2}},
      {u"e\u0301x", u"\u00e9", kAnchored, {}, {0, 2}},
      {u"e\u0301", u"e", kAnchored, {}, kNSRangeNotFound},  // the mark stays with its letter
      // Diacritic-insensitive: nonspacing marks do not count, composed or not.
      {u"r\u00e9sum\u00e9", u"e", kDiacritics, {}, {1, 1}},
      {u"r\u00e9sum\u00e9", u"e", kDiacritics | NSBackwardsSearch, {}, {5, 1}},
      {u"re\u0301sume\u0301", u"resume", kDiacritics, {}, {0, 8}},
      {u"resume", u"r\u00e9sum\u00e9", kDiacritics, {}, {0, 6}},
      {u"\u00c5ngstr\u00f6m", u"angstrom", kDiacritics | NSCaseInsensitiveSearch, {}, {0, 8}},
      {u"\u00c5ngstr\u00f6m", u"angstrom", kDiacritics, {}, kNSRangeNotFound},
      {u"\u0301e", u"e", kDiacritics, {}, {1, 1}},  // a match does not begin with a lone mark
      {u"\u00f8", u"o", kDiacritics, {}, kNSRangeNotFound},  // a letter of its own, not o with a mark
      {u"\u304c", u"\u304b", kDiacritics, {}, {0, 1}},     // the voiced mark of kana is a diacritic
      {u"r\u00e9sum\u00e9", u"e", 0, {}, kNSRangeNotFound},
      // Width-insensitive: fullwidth and halfwidth forms are their usual forms.
      {u"\uff21\uff22\uff23", u"ABC", kWidth, {}, {0, 3}},
      {u"ABC", u"\uff21\uff22\uff23", kWidth, {}, {0, 3}},
      {u"x\uff41\uff42", u"AB", kWidth | NSCaseInsensitiveSearch, {}, {1, 2}},
      {u"\uff76\uff9e", u"\u30ac", kWidth, {}, {0, 2}},  // halfwidth ka and voiced mark: ga
      {u"\u30ac", u"\uff76\uff9e", kWidth, {}, {0, 1}},
      {u"\uff76", u"\u30ab", kWidth, {}, {0, 1}},
      {u"a\u3000b", u"a b", kWidth, {}, {0, 3}},
      {u"\uff21", u"A", 0, {}, kNSRangeNotFound},
      {u"\uff21", u"A", NSLiteralSearch, {}, kNSRangeNotFound},
      {u"\uff21", u"A", kWidth | NSLiteralSearch, {}, {0, 1}},
      {u"\uff76\uff9e", u"\u30ab", kWidth | kDiacritics, {}, {0, 2}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(NSString::create(c.text)->UTF8String() + "|" + NSString::create(c.target)->UTF8String() + "|" +
                 std::to_string(c.options));
    const NSRange range = c.range.length ? c.range : NSRange{0, c.text.size()};
    EXPECT_EQ(rangeOfString(c.text, c.target, c.options, range), c.expected);
  }
}

// The target as an ICU regular expression. Of the other options only
// case-insensitive and anchored apply; an empty match is no match, and a
// pattern that does not compile finds nothing.
TEST(NSStringSearch, RegularExpressionOption) {
  constexpr NSStringCompareOptions kRegex = NSRegularExpressionSearch;
  struct Case {
    std::u16string_view text;
    std::u16string_view target;
    NSStringCompareOptions options;
    NSRange range;  // {0, 0}: the whole text
    NSRange expected;
  } cases[] = {
      {u"abc123def", u"[0-9]+", kRegex, {}, {3, 3}},
      {u"abc123def", u"[0-9]+", 0, {}, kNSRangeNotFound},
      {u"abc123def", u"[0-9]+", kRegex | NSAnchoredSearch, {}, kNSRangeNotFound},
      {u"abc123def", u"[0-9]+", kRegex | NSAnchoredSearch, {3, 6}, {3, 3}},
      {u"abc123def", u"[0-9]", kRegex, {4, 5}, {4, 1}},
      {u"abc123", u"c1$", kRegex, {0, 4}, {2, 2}},  // the range's end is the text's end
      {u"ABC", u"b", kRegex, {}, kNSRangeNotFound},
      {u"ABC", u"b", kRegex | NSCaseInsensitiveSearch, {}, {1, 1}},
      {u"a1b2", u"[0-9]", kRegex | NSBackwardsSearch, {}, {1, 1}},  // backwards does not apply
      {u"baab", u"a*", kRegex, {}, {1, 2}},                        // empty matches are skipped
      {u"bbb", u"a*", kRegex, {}, kNSRangeNotFound},
      {u"x\U0001F600y", u"\\p{So}", kRegex, {}, {1, 2}},
      {u"a(b", u"(", kRegex, {}, kNSRangeNotFound},  // does not compile
      {u"abc", u"", kRegex, {}, kNSRangeNotFound},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(NSString::create(c.text)->UTF8String() + "|" + NSString::create(c.target)->UTF8String());
    const NSRange range = c.range.length ? c.range : NSRange{0, c.text.size()};
    EXPECT_EQ(rangeOfString(c.text, c.target, c.options, range), c.expected);
  }
}

TEST(NSStringSearch, CharacterFromSetAndTrimmingTakeSurrogatePairsWhole) {
  const Ref<NSCharacterSet> emoji = NSCharacterSet::characterSetWithCharactersInString(*u"\U0001F600"_ns);
  const std::u16string_view text = u"a\U0001F600b\U0001F600c";
  EXPECT_EQ(rangeOfCharacterFromSet(text, *emoji), (NSRange{1, 2}));
  EXPECT_EQ(rangeOfCharacterFromSet(text, *emoji, NSBackwardsSearch), (NSRange{4, 2}));
  EXPECT_EQ(rangeOfCharacterFromSet(text, *emoji, 0, NSRange{2, 2}), kNSRangeNotFound);  // half a pair
  EXPECT_EQ(stringByTrimmingCharactersInSet(u"\U0001F600a\U0001F600"_ns, *emoji)->units(), u"a");

  const Ref<NSString> untouched = "abc"_ns;
  EXPECT_EQ(stringByTrimmingCharactersInSet(untouched, *emoji), untouched);
}

TEST(NSScanner, FailedScanLeavesTheLocationAndSkipsOnlyTheSkipSet) {
  const Ref<NSScanner> scanner = NSScanner::scannerWithString(" 12 x"_ns);
  int32_t value = -1;
  EXPECT_TRUE(scanner->scanInt(&value));
  EXPECT_EQ(value, 12);
  EXPECT_EQ(scanner->scanLocation(), 3U);
  EXPECT_FALSE(scanner->scanInt(&value));
  EXPECT_EQ(value, 12);
  EXPECT_EQ(scanner->scanLocation(), 3U);
  EXPECT_FALSE(scanner->isAtEnd());

  const Ref<NSScanner> strict = NSScanner::scannerWithString(" 5"_ns);
  strict->setCharactersToBeSkipped(nullptr);
  EXPECT_FALSE(strict->scanInt(nullptr));
  EXPECT_FALSE(strict->isAtEnd());
  EXPECT_TRUE(NSScanner::scannerWithString(" \u2028\t"_ns)->isAtEnd());
}

}  // namespace
