#include <gtest/gtest.h>

#include "foundation/NSData.h"
#include "foundation/NSNumber.h"
#include "foundation/NSString.h"

namespace {

// The number readings pass over leading whitespace as the platform's
// whitespace-and-newline set has it, not only the ASCII blanks; a character
// outside that set stops them.
TEST(NSString, NumberReadingsSkipUnicodeWhitespace) {
  struct Case {
    const char16_t* text;
    int32_t intValue;
    double doubleValue;
    bool boolValue;
  } cases[] = {
      {u" \t\n\r\v\f7", 7, 7.0, true},
      {u"\u00857", 7, 7.0, true},         // NEL
      {u"\u00a0-7", -7, -7.0, true},      // no-break space
      {u"\u3000\u2003+7.5", 7, 7.5, true},  // ideographic and em space
      {u"\u2028\u2029" "0042", 42, 42.0, true},
      {u"\u1680y", 0, 0.0, true},
      {u"\u200b" "7", 0, 0.0, false},  // a zero-width space is a format character
      {u"\ufeff" "7", 0, 0.0, false},
      {u"\u00a0", 0, 0.0, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(utf8FromUTF16(c.text));
    const Ref<NSString> text = NSString::create(c.text);
    EXPECT_EQ(text->intValue(), c.intValue);
    EXPECT_EQ(text->longLongValue(), c.intValue);
    EXPECT_EQ(text->doubleValue(), c.doubleValue);
    EXPECT_EQ(text->boolValue(), c.boolValue);
  }
}

// An option read as an integer whatever object it is: the tunnel framework
// and the helper both read a start's "pid" this way and must agree.
TEST(NSIntValueOf, NumbersAndTextsAnswerAnythingElseIsZero) {
  struct Case {
    const char* name;
    RefPtr<NSObject> object;
    int32_t value;
  } cases[] = {
      {"number", NSNumber::numberWithInt(812), 812},
      {"wide number", NSNumber::numberWithLongLong((int64_t{1} << 32) + 812), 812},
      {"text with a leading number", NSString::create(u"812 and more"), 812},
      {"text without one", NSString::create(u"pid"), 0},
      {"data", NSData::create(std::string_view("812")), 0},
      {"nothing", nullptr, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(NSIntValueOf(c.object), c.value);
  }
}

}  // namespace
