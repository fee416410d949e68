/*
 * Tests NSStringWithFormat's printf-like formatting, including %@ for objects and positional
 * arguments, along with a few NSString, NSDictionary and NSNumber conversions. Each table formats
 * its strings as the table is built, then compares their UTF-8 text with the expected text, and
 * SCOPED_TRACE names the case that failed.
 */
#include "foundation/NSFormat.h"

#include <gtest/gtest.h>

#include "foundation/NSArray.h"
#include "foundation/NSDictionary.h"
#include "foundation/NSError.h"
#include "foundation/NSNumber.h"

namespace {

// Returns the UTF-8 text so that failures print as readable strings.
std::string format(const Ref<NSString>& text) { return text->UTF8String(); }

// Besides the ordinary directives, these cases cover malformed input. A missing argument writes
// nothing, a string given to %d writes the string, and a bare trailing % stays as text. An int64
// given to %d is cut to 32 bits, so 0xFFFFFFFF prints as -1, while %lld prints 4294967295.
TEST(NSFormat, PrintfDirectivesAndObjects) {
  // A null object, which %@ writes as (null).
  RefPtr<NSObject> none;
  struct Case {
    std::string expected;
    Ref<NSString> actual;
  } cases[] = {
      {"stopTunnelWithReason: 1", NSStringWithFormat("stopTunnelWithReason: %d", 1)},
      {"pid: -5", NSStringWithFormat("pid: %ld", -5L)},
      {"0x1f|00042|4.50", NSStringWithFormat("0x%x|%05d|%.2f", 31, 42, 4.5)},
      {"error: (null)", NSStringWithFormat("error: %@", none)},
      {"text: h\u00e9llo", NSStringWithFormat("text: %@", "h\u00e9llo"_ns)},
      {"s: abc", NSStringWithFormat("s: %s", "abc")},
      {"100%", NSStringWithFormat("100%%")},
      {"missing: ", NSStringWithFormat("missing: %d")},
      {"wrong kind: abc", NSStringWithFormat("wrong kind: %d", "abc")},
      {"%d stays literal when it is an argument", NSStringWithFormat("%@ stays literal when it is an argument", "%d"_ns)},
      {"truncated: -1", NSStringWithFormat("truncated: %d", int64_t{0xFFFFFFFF})},
      {"wide: 4294967295", NSStringWithFormat("wide: %lld", int64_t{0xFFFFFFFF})},
      {"trailing %", NSStringWithFormat("trailing %")},
      {"[  ab]", NSStringWithFormat("[%4s]", "ab")},
      {"ERROR (LXUtilities:176): x", NSStringWithFormat("ERROR (%s:%d): %@", "LXUtilities", 176, "x"_ns)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expected);
    EXPECT_EQ(format(c.actual), c.expected);
  }
}

// Translated formats name their arguments by position ("%2$@"), as string
// tables write them; a position that was not passed writes nothing. A '%'
// before a character outside ASCII is text: it takes no argument and keeps
// the character whole.
TEST(NSFormat, PositionalArgumentsAndPercentBeforeNonASCII) {
  // In %1$*2$d the width comes from the second argument: 5 padded to width 5 gives four spaces,
  // then 5. If the width's position was not passed, the value prints unpadded. Position 0, or a
  // number too large to parse, writes nothing.
  const auto a = "a"_ns, b = "b"_ns;
  struct Case {
    std::string expected;
    Ref<NSString> actual;
  } cases[] = {
      {"b a", NSStringWithFormat("%2$@ %1$@", a, b)},
      {"a a", NSStringWithFormat("%1$@ %1$@", a, b)},
      {"7 a", NSStringWithFormat("%2$d %1$@", a, 7)},
      {"[  b]", NSStringWithFormat("[%2$3@]", a, b)},
      {"[5  ]", NSStringWithFormat("[%1$-3d]", 5)},
      {"[    5]", NSStringWithFormat("[%1$*2$d]", 5, 5)},
      {"[3.14]", NSStringWithFormat("[%1$.*2$f]", 3.14159, 2)},
      {"(POSIX:61, ASD:500)", NSStringWithFormat("(%1$@:%2$ld, %3$@:%4$ld)", "POSIX"_ns, 61, "ASD"_ns, 500)},
      {"missing: []", NSStringWithFormat("missing: [%3$@]", a, b)},
      {"missing: []", NSStringWithFormat("missing: [%1$@]")},
      {"zero: []", NSStringWithFormat("zero: [%0$@]", a)},
      {"huge: []", NSStringWithFormat("huge: [%99999999999999999999999$@]", a)},
      {"width not passed: [a]", NSStringWithFormat("width not passed: [%1$*3$@]", a)},
      {"100%完成 a", NSStringWithFormat("100%完成 %@", a)},
      {"%é a", NSStringWithFormat("%é %@", a)},
      {"%5完 a", NSStringWithFormat("%5完 %@", a)},
      {"a 50%，", NSStringWithFormat("%@ 50%，", a)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expected);
    EXPECT_EQ(format(c.actual), c.expected);
  }
}

// Arrays print one member per line, indented by four spaces, inside parentheses. An error's
// description shows domain, code, quoted message and userInfo, where the message sits under
// NSLocalizedDescription.
TEST(NSFormat, CollectionDescriptions) {
  auto array = NSArray::create({NSNumber::numberWithInt(1), "a"_ns});
  EXPECT_EQ(format(NSStringWithFormat("%@", array)), "(\n    1,\n    a\n)");
  auto error = NSError::errorWithMessage("TRErrorDomain"_ns, 0, "Main app did quit");
  EXPECT_EQ(format(NSDescriptionOf(error.get())),
            "Error Domain=TRErrorDomain Code=0 \"Main app did quit\" UserInfo={NSLocalizedDescription=Main app did "
            "quit}");
}

// intValue skips leading spaces and takes a sign, then stops at the first non-digit. It gives 0
// when no digit starts the text, and it clamps to the int32 range instead of wrapping.
TEST(NSString, NumberReadingsAsThePlatformDoes) {
  struct Case {
    const char16_t* text;
    int32_t value;
  } cases[] = {
      {u"42", 42}, {u"  -7abc", -7}, {u"abc", 0}, {u"", 0}, {u"+3", 3}, {u"99999999999", INT32_MAX},
      {u"-99999999999", INT32_MIN},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(utf8FromUTF16(c.text));
    EXPECT_EQ(NSString::create(c.text)->intValue(), c.value);
  }
}

TEST(NSString, UTF8EdgesRefuseInvalidBytes) {
  EXPECT_EQ(NSString::fromUTF8("\xC3\xA9")->length(), 1u);
  EXPECT_EQ(NSString::fromUTF8("\xF0\x9F\x98\x80")->length(), 2u);  // one scalar, two UTF-16 units
  // A lead byte with no continuation byte is refused with null rather than repaired.
  EXPECT_EQ(NSString::fromUTF8("\xC3"), nullptr);
  // Going the other way, an unpaired UTF-16 surrogate has no UTF-8 form and is written as U+FFFD's
  // three bytes.
  EXPECT_EQ(NSString::create(std::u16string(1, char16_t{0xD800}))->UTF8String(), "\xEF\xBF\xBD");
}

// Keys compare by value: setting pid twice replaces the entry rather than adding one, and the
// number keys 1 and 1.0 are equal, so a lookup with either finds the entry.
TEST(NSDictionary, EqualKeysAreOneEntry) {
  auto dictionary = NSMutableDictionary::create();
  dictionary->setObjectForKey(NSNumber::numberWithInt(1), "pid"_ns);
  dictionary->setObjectForKey(NSNumber::numberWithInt(2), "pid"_ns);
  dictionary->setObjectForKey("x"_ns, NSNumber::numberWithDouble(1.0));
  EXPECT_EQ(dictionary->count(), 2u);
  EXPECT_EQ(dictionary->objectForKeyOfClass<NSNumber>("pid")->intValue(), 2);
  EXPECT_NE(dictionary->objectForKey(*NSNumber::numberWithInt(1)), nullptr);  // 1 == 1.0
  // Removing pid leaves the number-keyed entry in place.
  dictionary->removeObjectForKey(*"pid"_ns);
  EXPECT_EQ(dictionary->objectForKey("pid"), nullptr);
  EXPECT_NE(dictionary->objectForKey(*NSNumber::numberWithInt(1)), nullptr);
}

TEST(NSNumber, IntValueDropsTheFraction) {
  EXPECT_EQ(NSNumber::numberWithDouble(2.7)->intValue(), 2);
  EXPECT_EQ(NSNumber::numberWithDouble(-2.7)->intValue(), -2);
  // 0x100000005 does not fit 32 bits, and intValue keeps its low 32 bits, 5. A double too large
  // clamps to INT32_MAX instead, so integers and doubles narrow differently.
  EXPECT_EQ(NSNumber::numberWithLongLong(0x100000005)->intValue(), 5);
  EXPECT_EQ(NSNumber::numberWithDouble(1e300)->intValue(), INT32_MAX);
}

}  // namespace
