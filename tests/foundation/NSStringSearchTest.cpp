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
