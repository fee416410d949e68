#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "kit/LXNetUtilities.h"
#include "kit/StringTestSupport.h"

namespace {

std::vector<uint8_t> bytesOf(const NSData& data) { return {data.bytes(), data.bytes() + data.length()}; }

TEST(LXNetUtilitiesHexData, ReadsPairsOfHexDigits) {
  struct Case {
    RefPtr<NSString> text;
    std::vector<uint8_t> expected;
  } cases[] = {
      {ns(u"DEADbeef"), {0xde, 0xad, 0xbe, 0xef}},
      {ns(u"de:ad:be:ef"), {0xde, 0xad, 0xbe, 0xef}},
      {ns(u"00ff"), {0x00, 0xff}},
      {ns(u"abc"), {0xab}},
      {ns(u"a:bc"), {0x0a, 0xbc}},
      {ns(u"  0x1F "), {0x00, 0x1f}},  // "0x" is a pair whose second character is no digit
      {ns(u"a"), {}},
      {ns(u""), {}},
      {ns(u"xyz!"), {}},
      {nullptr, {}},
      // Outside ASCII nothing is a digit, whatever its low byte: U+0161 and
      // U+0131 end in the codes of "a" and "1".
      {ns(u"\u0161\u01311f"), {0x1f}},
      {ns(u"a\u0131"), {0x0a}},
      {ns(u"\uff21\uff22"), {}},  // fullwidth A and B
      {ns(u"\u0130ab"), {0xab}},   // «İ» lower-cases to two units
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(utf8(c.text));
    EXPECT_EQ(bytesOf(*dataWithHEXString(c.text)), c.expected);
  }
}

TEST(LXNetUtilitiesHexData, NoCopyDataRefersToTheCallersBytes) {
  uint8_t stack[4] = {1, 2, 3, 4};
  {
    const Ref<NSData> data = TR_dataWithBytesNoCopy(stack, sizeof stack, false);
    EXPECT_EQ(data->bytes(), stack);
    EXPECT_EQ(data->length(), 4u);
    stack[0] = 9;
    EXPECT_EQ(data->bytes()[0], 9);
  }
  EXPECT_EQ(stack[3], 4);  // left alone when the object ends

  // With freeWhenDone the object owns malloc'd bytes; ASan reports a leak or
  // a double free if it does not free them exactly once.
  auto* owned = static_cast<uint8_t*>(std::malloc(16));
  ASSERT_NE(owned, nullptr);
  std::memset(owned, 0xab, 16);
  const Ref<NSData> data = TR_dataWithBytesNoCopy(owned, 16, true);
  EXPECT_EQ(data->bytes(), owned);
  EXPECT_EQ(data->bytes()[15], 0xab);
}

}  // namespace
