#include <gtest/gtest.h>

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

}  // namespace
