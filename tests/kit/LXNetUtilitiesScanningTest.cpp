/*
 * Runs table-driven checks on the LXNetUtilities scanning helpers: the number, version and Base64
 * readers, the range and cut helpers, character-set replacement, substring counting, the
 * character-class predicates, ASCII prefix matching, random text and locale-dependent number
 * formatting. Each test walks an array of cases under SCOPED_TRACE, so a failing row names its
 * input. Most helpers also get a null input, either as a table row or as a separate check. The
 * locale tests set environment variables through NumericLocale, and they call stringFromDouble
 * only while one of these objects is alive.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <set>

#include "foundation/NSCharacterSet.h"
#include "kit/LXNetUtilities.h"
#include "kit/StringTestSupport.h"
#include "support/ScopedEnvironment.h"

namespace {

// The reader skips leading Unicode blanks, such as the ideographic space and newline before 7. It
// stops at the first non-digit and gives 0 when no digit leads. Both twenty nines and "-1" come
// back as the uint64_t maximum.
TEST(LXNetUtilitiesScanning, UnsignedLongLongValueReadsTheLeadingNumber) {
  struct Case {
    RefPtr<NSString> text;
    uint64_t expected;
  } cases[] = {
      {ns(u" 42abc"), 42},
      {ns(u"\u3000\n7"), 7},
      {ns(u"abc42"), 0},
      {ns(u""), 0},
      {ns(u"18446744073709551615"), std::numeric_limits<uint64_t>::max()},
      {ns(u"99999999999999999999"), std::numeric_limits<uint64_t>::max()},
      {ns(u"-1"), std::numeric_limits<uint64_t>::max()},
      {nullptr, 0},
  };
  for (const auto& c : cases) {
    // The trace puts the input into any failure message, which makes a failing row in the loop
    // identifiable.
    SCOPED_TRACE(utf8(c.text));
    EXPECT_EQ(unsignedLongLongValue(c.text), c.expected);
  }
}

// Unlike the unsigned reader, the whole text, once its blanks are trimmed, must be a single signed
// number. Trailing letters, inner spaces or a bare sign give 0. Values out of range clamp to
// INT32_MAX or INT32_MIN, so a result of 0 cannot tell a failure from a literal zero.
TEST(LXNetUtilitiesScanning, IntValueStrictlyWantsOneNumberAndBlanks) {
  struct Case {
    RefPtr<NSString> text;
    int32_t expected;
  } cases[] = {
      {ns(u"42"), 42},
      {ns(u" \t42 \n"), 42},
      {ns(u"-17"), -17},
      {ns(u"+5"), 5},
      {ns(u"42a"), 0},
      {ns(u"4 2"), 0},
      {ns(u""), 0},
      {ns(u"0"), 0},
      {ns(u"-"), 0},
      {ns(u"\u0664\u0662"), 0},  // Arabic-Indic digits are not scanned
      {ns(u"2147483648"), std::numeric_limits<int32_t>::max()},
      {ns(u"-2147483649"), std::numeric_limits<int32_t>::min()},
      {nullptr, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(utf8(c.text));
    EXPECT_EQ(LX_intValueStrictly(c.text), c.expected);
  }
}

// The reader takes up to three dot-separated fields, sets missing ones to 0 and ignores a fourth.
// A field that does not start with a number reads as 0 but still takes its position, so
// "14.beta.3" gives 14.0.3 and "1..2" gives 1.0.2. Each field may carry a sign, skips Unicode
// whitespace before it, clamps to INT32_MAX and stops at its first non-digit, so "14.2abc" keeps
// only the 2.
TEST(LXNetUtilitiesScanning, OsVersionReadsThreeFields) {
  struct Case {
    RefPtr<NSString> text;
    LXOSVersion expected;
  } cases[] = {
      {ns(u"10.15.7"), {10, 15, 7}},
      {ns(u"12"), {12, 0, 0}},
      {ns(u"1.2.3.4"), {1, 2, 3}},
      {ns(u"14.2abc"), {14, 2, 0}},
      {ns(u"14.beta.3"), {14, 0, 3}},
      {ns(u" 3. 4"), {3, 4, 0}},
      {ns(u"-1.2"), {-1, 2, 0}},
      {ns(u"99999999999.1"), {std::numeric_limits<int32_t>::max(), 1, 0}},
      {ns(u"1..2"), {1, 0, 2}},
      // Leading whitespace in the Unicode sense: NEL, no-break space,
      // ideographic space, line separator.
      {ns(u"\u0085 10.\u00a015.\u30007"), {10, 15, 7}},
      {ns(u"\u2028""11.\u2003-2"), {11, -2, 0}},
      {ns(u"1.\u200b""2"), {1, 0, 0}},  // a zero-width space is not whitespace
      {ns(u""), {0, 0, 0}},
      {nullptr, {0, 0, 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(utf8(c.text));
    EXPECT_EQ(LX_osVersionString(c.text), c.expected);
  }
}

// Only strictly padded, standard-alphabet Base64 decodes; any whitespace, missing padding,
// misplaced '=', URL-safe letters or non-ASCII letters give null. Two padding characters leave the
// low four bits of the second character over, and one leaves the low two bits of the third. This
// is why "QR==" and "QUJ=" fail while "QQ==" and "QUI=" decode.
TEST(LXNetUtilitiesScanning, DecodeBase64IsStrict) {
  struct Case {
    RefPtr<NSString> text;
    const char* expected;  // null: not Base64
  } cases[] = {
      {ns(u"aGVsbG8="), "hello"},
      {ns(u"aGVsbA=="), "hell"},
      {ns(u"aGVs"), "hel"},
      {ns(u"+/+/"), "\xfb\xff\xbf"},
      {ns(u""), ""},
      {ns(u"aGVsbG8=\n"), nullptr},
      {ns(u"aGVsbG8=\r\n"), nullptr},
      {ns(u" aGVsbG8="), nullptr},
      {ns(u"aGVs bG8="), nullptr},
      {ns(u"aGVsbG8"), nullptr},   // unpadded
      {ns(u"-_-_"), nullptr},      // the URL-safe alphabet
      {ns(u"aG=s"), nullptr},      // padding inside
      {ns(u"aGVs=bG8"), nullptr},  // padding before the last group
      {ns(u"a==="), nullptr},
      {ns(u"\uff41GVs"), nullptr},  // a fullwidth letter
      // The bits that padding leaves over must be zero.
      {ns(u"QQ=="), "A"},
      {ns(u"QR=="), nullptr},
      {ns(u"QS=="), nullptr},
      {ns(u"QUI="), "AB"},
      {ns(u"QUJ="), nullptr},
      {ns(u"aGVsbG9="), nullptr},
      {nullptr, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(utf8(c.text));
    const RefPtr<NSData> data = LX_decodeBase64(c.text);
    // A null expected value marks rejection. ASSERT_NE ends the test before stringView() could
    // dereference a null result.
    if (!c.expected) {
      EXPECT_EQ(data, nullptr);
    } else {
      ASSERT_NE(data, nullptr);
      EXPECT_EQ(data->stringView(), c.expected);
    }
  }
}

// LX_fullRange counts UTF-16 units, so 'a' followed by an emoji outside the BMP spans 3.
// LX_substringToIndexSafe keeps the first index units only when 0 ≤ index < length. Otherwise it
// returns the receiver itself: at the length, past it, at -1 and at INT64_MIN.
TEST(LXNetUtilitiesScanning, FullRangeAndSafeCut) {
  EXPECT_EQ(LX_fullRange(ns(u"a\U0001F600")), (NSRange{0, 3}));
  EXPECT_EQ(LX_fullRange(nullptr), (NSRange{0, 0}));

  const RefPtr<NSString> abc = ns(u"abc");
  struct Case {
    int64_t index;
    std::u16string_view expected;
    bool itself;
  } cases[] = {
      {2, u"ab", false},
      {0, u"", false},
      {3, u"abc", true},
      {100, u"abc", true},
      {-1, u"abc", true},
      {std::numeric_limits<int64_t>::min(), u"abc", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.index);
    const RefPtr<NSString> cut = LX_substringToIndexSafe(abc, c.index);
    EXPECT_EQ(cut->units(), c.expected);
    // The pointers are compared here, which tells a returned receiver apart from an equal new
    // string.
    EXPECT_EQ(cut == abc, c.itself);
  }
  EXPECT_EQ(LX_substringToIndexSafe(nullptr, 1), nullptr);
}

// Replacement checks each UTF-16 unit against the set, and each member unit becomes the whole
// replacement. The result is not rescanned, and an empty replacement deletes the unit. Because the
// emoji set holds only the code point, neither surrogate unit is in it, but both are in its
// inverse, so one emoji becomes "xx". The decimal-digit set also holds the Arabic-Indic U+0662.
TEST(LXNetUtilitiesScanning, ReplacingCharactersInSetWorksOnUnits) {
  const Ref<NSCharacterSet> dash = NSCharacterSet::characterSetWithCharactersInString(*"-"_ns);
  const Ref<NSCharacterSet> emoji = NSCharacterSet::characterSetWithCharactersInString(*u"\U0001F600"_ns);
  const Ref<NSCharacterSet> notEmoji = emoji->invertedSet();
  struct Case {
    RefPtr<NSString> text;
    const NSCharacterSet& set;
    std::u16string_view replacement;
    std::u16string_view expected;
  } cases[] = {
      {ns(u"a-b-c"), *dash, u"+", u"a+b+c"},
      {ns(u"a-b"), *dash, u"--", u"a--b"},  // not scanned again
      {ns(u"-a-"), *dash, u"", u"a"},
      {ns(u""), *dash, u"x", u""},
      {ns(u"1\u0662a"), *NSCharacterSet::decimalDigitCharacterSet(), u"#", u"##a"},
      // The set holds the code point U+1F600, not its two surrogate units.
      {ns(u"\U0001F600"), *emoji, u"x", u"\U0001F600"},
      {ns(u"\U0001F600"), *notEmoji, u"x", u"xx"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(utf8(c.text));
    const RefPtr<NSString> replaced = LX_stringByReplacingCharactersInSet(c.text, c.set, *NSString::create(c.replacement));
    EXPECT_EQ(replaced->units(), c.expected);
    EXPECT_NE(replaced, c.text);  // always a new string
  }
  EXPECT_EQ(LX_stringByReplacingCharactersInSet(nullptr, *dash, *"x"_ns), nullptr);
}

// Non-overlapping matches are counted by repeated searches under the given options, so "aaaa"
// holds "aa" twice, not three times. An empty text or an empty substring gives 0. Case-insensitive
// search folds ß to "SS", and the Kelvin sign to k. Regular-expression searches are counted the
// same way, and a pattern that can match empty, "a*" in "baab", counts 1.
TEST(LXNetUtilitiesScanning, NumberOfSubstringCountsMatchesWithoutOverlap) {
  struct Case {
    std::u16string_view text;
    std::u16string_view substring;
    NSStringCompareOptions options;
    int64_t expected;
  } cases[] = {
      {u"aaaa", u"aa", 0, 2},
      {u"abcabc", u"c", 0, 2},
      {u"ABab", u"ab", NSCaseInsensitiveSearch, 2},
      {u"ABab", u"ab", 0, 1},
      {u"fe80::1::2", u":", NSLiteralSearch, 4},
      {u"", u"a", 0, 0},
      {u"abc", u"", 0, 0},
      // Canonically equivalent forms match unless the search is literal.
      {u"e\u0301 \u00e9", u"\u00e9", 0, 2},
      {u"e\u0301 \u00e9", u"\u00e9", NSLiteralSearch, 1},
      // A match does not take a base letter without its combining mark.
      {u"e\u0301e", u"e", 0, 1},
      {u"e\u0301e", u"e", NSLiteralSearch, 2},
      // Combining marks that begin the text, out of canonical order.
      {u"\u0307\u0323", u"\u0307\u0323", 0, 1},
      {u"\u0307\u0323x", u"\u0323\u0307", 0, 1},
      {u"STRASSE stra\u00dfe", u"\u00df", NSCaseInsensitiveSearch, 2},
      {u"K\u212Ak", u"k", NSCaseInsensitiveSearch, 3},
      // Every search runs with the options: backwards, the first finds the
      // last match, which ends the text.
      {u"abab", u"ab", NSBackwardsSearch, 1},
      // Anchored: each search from the end of the last match.
      {u"xab", u"ab", NSAnchoredSearch, 0},
      {u"ababxab", u"ab", NSAnchoredSearch, 2},
      {u"r\u00e9sum\u00e9", u"e", NSDiacriticInsensitiveSearch, 2},
      {u"r\u00e9sume\u0301 resume", u"resume", NSDiacriticInsensitiveSearch, 2},
      {u"\uff41b ab \uff41\uff42", u"ab", NSWidthInsensitiveSearch, 3},
      {u"a1b22c333", u"[0-9]+", NSRegularExpressionSearch, 3},
      {u"a1b22c333", u"[0-9]", NSRegularExpressionSearch, 6},
      {u"baab", u"a*", NSRegularExpressionSearch, 1},
      {u"AbAB", u"ab", NSRegularExpressionSearch | NSCaseInsensitiveSearch, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(utf8(ns(c.text)) + "|" + utf8(ns(c.substring)));
    EXPECT_EQ(LX_numberOfSubstring(ns(c.text), *NSString::create(c.substring), c.options), c.expected);
  }
  EXPECT_EQ(LX_numberOfSubstring(nullptr, *"a"_ns, 0), 0);
}

// The three predicates hold on the empty string and fail on null. The decimal check accepts any Nd
// digit, including ones beyond the BMP. The letters-and-numbers check accepts only ASCII letters
// and digits. The phone check accepts ASCII digits and '-', plus a '+' only as the first
// character, and it rejects spaces.
TEST(LXNetUtilitiesScanning, CharacterSetTests) {
  struct Case {
    RefPtr<NSString> text;
    bool decimal;
    bool alphanumeric;
    bool phone;
  } cases[] = {
      {ns(u""), true, true, true},
      {ns(u"0123"), true, true, true},
      {ns(u"\u0660\u0661\u0662"), true, false, false},  // Arabic-Indic
      {ns(u"\u0967\u0968"), true, false, false},        // Devanagari
      {ns(u"\U0001D7CF\U0001D7D0"), true, false, false},  // mathematical bold, beyond the BMP
      {ns(u"\u00b2"), false, false, false},             // a superscript is not Nd
      {ns(u"abcXYZ09"), false, true, false},
      {ns(u"\u00e9"), false, false, false},
      {ns(u"+"), false, false, true},
      {ns(u"+86-10-1234"), false, false, true},
      {ns(u"--"), false, false, true},
      {ns(u"++1"), false, false, false},
      {ns(u"1 2"), false, false, false},
      {ns(u"1+2"), false, false, false},
      {nullptr, false, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(utf8(c.text));
    EXPECT_EQ(LX_isStringPureDecimalDigit(c.text), c.decimal);
    EXPECT_EQ(LX_isStringAllLettersAndNumbers(c.text), c.alphanumeric);
    EXPECT_EQ(LX_isPhoneNumber(c.text), c.phone);
  }
}

// The prefix is compared over its own UTF-16 length, so a text shorter than the prefix fails. '['
// against '{' and '@' against '`' differ by the same 0x20 as case, yet they still mismatch, also
// on the longer rows. An empty prefix matches any non-null text, but a null text or a null prefix
// gives false.
TEST(LXNetUtilitiesScanning, HasPrefixCaseInsensitiveComparesLikeStrncasecmp) {
  struct Case {
    RefPtr<NSString> text;
    RefPtr<NSString> prefix;
    bool expected;
  } cases[] = {
      {ns(u"ABCdef"), ns(u"abc"), true},
      {ns(u"HTTPS://host"), ns(u"https://"), true},
      {ns(u"ab"), ns(u"abc"), false},
      {ns(u"x"), ns(u""), true},
      {ns(u""), ns(u""), true},
      {ns(u"ab["), ns(u"AB{"), false},  // only letters fold
      {ns(u"ab@"), ns(u"ab`"), false},
      // The same at lengths that are compared four units at a time.
      {ns(u"xyzw[ab@"), ns(u"XYZW{AB@"), false},
      {ns(u"zZaA[@`{"), ns(u"ZzAa[@`{"), true},
      {ns(u"@AZ[`az{"), ns(u"`az[`AZ{"), false},
      {ns(u"MiXeD-CaSe://x"), ns(u"mixed-case://"), true},
      {ns(u"abcdéfgh"), ns(u"ABCDéFGH"), true},
      {ns(u"abcdéfgh"), ns(u"ABCDÉFGH"), false},
      {ns(std::u16string_view(u"ab\0dxxxx", 8)), ns(std::u16string_view(u"AB\0Dyyyy", 8)), true},
      {ns(u"\u00c9cole"), ns(u"\u00e9c"), false},  // non-ASCII letters do not fold
      {ns(u"\u00e9cole"), ns(u"\u00e9C"), true},
      {ns(u"xa"), ns(u"\u00e9"), false},
      // n counts the prefix's units; the comparison covers that many bytes.
      {ns(u"\u00e9a"), ns(u"\u00e8"), true},
      // A C comparison ends at a zero byte in both.
      {ns(std::u16string_view(u"a\0b", 3)), ns(std::u16string_view(u"A\0c", 3)), true},
      {ns(std::u16string_view(u"a\0b", 3)), ns(u"abc"), false},
      {nullptr, ns(u"a"), false},
      {ns(u"a"), nullptr, false},
      {nullptr, ns(u""), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(utf8(c.text) + "|" + utf8(c.prefix));
    EXPECT_EQ(LX_hasPrefixCaseInsensitive(c.text, c.prefix), c.expected);
  }
}

// Lengths of zero or below give an empty string. The set comparison needs all 62 characters to
// appear and nothing else. The last check needs two 32-character draws to differ, which fails only
// with chance 62^-32.
TEST(LXNetUtilitiesScanning, RandomTextDrawsFromTheWholeAlphabet) {
  const std::u16string_view alphabet = u"abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  EXPECT_EQ(randomAlphanumericStringWithLength(0)->length(), 0U);
  EXPECT_EQ(randomAlphanumericStringWithLength(-5)->length(), 0U);
  EXPECT_EQ(randomAlphanumericStringWithLength(16)->length(), 16U);

  // 20000 draws miss one of 62 characters with a chance of about 1e-140.
  const Ref<NSString> many = randomAlphanumericStringWithLength(20000);
  ASSERT_EQ(many->length(), 20000U);
  const std::set<char16_t> seen(many->view().begin(), many->view().end());
  EXPECT_EQ(seen, std::set<char16_t>(alphabet.begin(), alphabet.end()));
  EXPECT_NE(randomAlphanumericStringWithLength(32)->units(), randomAlphanumericStringWithLength(32)->units());
}

// The numeric locale is the first of LC_ALL, LC_NUMERIC and LANG that is
// set; the other variables are unset for the test.
class NumericLocale {
 public:
  // LC_MESSAGES is taken as a fourth variable so that a test can show it does not move the decimal
  // separator. It defaults to null.
  NumericLocale(const char* all, const char* numeric, const char* lang, const char* messages = nullptr)
      : environment_({{"LC_ALL", all}, {"LC_NUMERIC", numeric}, {"LANG", lang}, {"LC_MESSAGES", messages}}) {}

 private:
  ScopedEnvironment environment_;
};

// Every row is formatted first under an English locale, then under a German one. The inner blocks
// destroy the first NumericLocale before the second is built. The places value caps the decimals,
// and trailing zeros are dropped, so 2.999 at 2 places prints "3" and 0.001 prints "0".
TEST(LXNetUtilitiesScanning, StringFromDoubleKeepsDecimalsInTheCurrentLocale) {
  struct Case {
    double value;
    int32_t places;
    const char* point;  // with "." as decimal separator
    const char* comma;  // with ","
  } cases[] = {
      {2.999, 2, "3", "3"},
      {0.001, 2, "0", "0"},
      {2.5, 0, "3", "3"},  // halves away from zero when written whole
      {-2.5, 0, "-3", "-3"},
      {3.14159, 2, "3.14", "3,14"},
      {1.1, 2, "1.1", "1,1"},
      {1234.5, 1, "1234.5", "1234,5"},  // no grouping
      {0.125, 2, "0.12", "0,12"},       // the formatter rounds half to even
      {0.75, 1, "0.8", "0,8"},
      {-0.375, 2, "-0.38", "-0,38"},
  };
  {
    NumericLocale english(nullptr, nullptr, "en_US.UTF-8");
    for (const auto& c : cases) {
      SCOPED_TRACE(c.point);
      EXPECT_EQ(utf8(stringFromDouble(c.value, c.places)), c.point);
    }
  }
  {
    NumericLocale german(nullptr, nullptr, "de_DE.UTF-8");
    for (const auto& c : cases) {
      SCOPED_TRACE(c.comma);
      EXPECT_EQ(utf8(stringFromDouble(c.value, c.places)), c.comma);
    }
  }
  // NaN prints as "NaN". A negative places count acts like 0, so 2.4 prints "2".
  NumericLocale english(nullptr, nullptr, "en_US.UTF-8");
  EXPECT_EQ(utf8(stringFromDouble(std::nan(""), 2)), "NaN");
  EXPECT_EQ(utf8(stringFromDouble(2.4, -3)), "2");
}

// The decimal separator is the numeric locale's: LC_ALL, then LC_NUMERIC,
// then LANG. The messages locale has no say.
TEST(LXNetUtilitiesScanning, StringFromDoubleTakesTheNumericLocale) {
  // The rows show that LC_NUMERIC "C" beats a German LANG, and that no variable at all gives '.'.
  // A locale with a modifier, de_DE@euro, still selects the comma.
  struct Case {
    const char* all;
    const char* numeric;
    const char* lang;
    const char* messages;
    const char* expected;  // 3.14159 kept to 2 places
  } cases[] = {
      {nullptr, "de_DE.UTF-8", "en_US.UTF-8", "en_US.UTF-8", "3,14"},
      {nullptr, "en_US.UTF-8", "de_DE.UTF-8", "de_DE.UTF-8", "3.14"},
      {"fr_FR.UTF-8", "en_US.UTF-8", "en_US.UTF-8", nullptr, "3,14"},
      {"en_US", "de_DE", "de_DE", "de_DE", "3.14"},
      {nullptr, nullptr, "de_DE.UTF-8", "en_US.UTF-8", "3,14"},
      {nullptr, "", "de_DE.UTF-8", nullptr, "3,14"},  // an empty variable counts as unset
      {nullptr, nullptr, nullptr, "de_DE.UTF-8", "3.14"},
      {nullptr, "C", "de_DE.UTF-8", nullptr, "3.14"},
      {nullptr, "POSIX", nullptr, nullptr, "3.14"},
      {nullptr, "de_DE@euro", nullptr, nullptr, "3,14"},
      {nullptr, nullptr, nullptr, nullptr, "3.14"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.all ? c.all : "-") + " " + (c.numeric ? c.numeric : "-") + " " +
                 (c.lang ? c.lang : "-") + " " + (c.messages ? c.messages : "-"));
    // Each row builds its own NumericLocale, which is destroyed at the end of the iteration before
    // the next row's is made.
    NumericLocale locale(c.all, c.numeric, c.lang, c.messages);
    EXPECT_EQ(utf8(stringFromDouble(3.14159, 2)), c.expected);
  }
}

}  // namespace
