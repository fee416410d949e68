#include "kit/LXNetUtilities+HexData.h"

#include "foundation/NSStringCase.h"

namespace {

// The value of a lower-case hex digit, or -1.
int hexDigitValue(char16_t unit) {
  if (unit >= u'0' && unit <= u'9') return unit - u'0';
  if (unit >= u'a' && unit <= u'f') return unit - u'a' + 10;
  return -1;
}

}  // namespace

Ref<NSMutableData> dataWithHEXString(const RefPtr<NSString>& text) {
  Ref<NSMutableData> data = NSMutableData::create();
  if (!text) return data;
  const Ref<NSString> lower = lowercaseString(*text);
  const std::u16string_view units = lower->view();
  if (units.size() < 2) return data;
  for (std::size_t i = 0; i < units.size() - 1;) {
    const int high = hexDigitValue(units[i]);
    if (high < 0) {
      ++i;
      continue;
    }
    // As strtol with base 16 reads the pair: it stops at a second character
    // that is no digit, leaving the first digit's value.
    const int low = hexDigitValue(units[i + 1]);
    const uint8_t byte = static_cast<uint8_t>(low < 0 ? high : high * 16 + low);
    data->appendBytes(&byte, 1);
    i += 2;
  }
  return data;
}

Ref<NSData> TR_dataWithBytesNoCopy(void* bytes, uint64_t length, bool freeWhenDone) {
  return NSData::dataWithBytesNoCopy(bytes, length, freeWhenDone);
}
