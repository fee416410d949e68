#include "foundation/NSDataBase64.h"

#include <array>
#include <cstdint>
#include <vector>

namespace {

constexpr uint8_t kInvalid = 0xFF;

constexpr std::array<uint8_t, 128> makeDecodeTable() {
  std::array<uint8_t, 128> table{};
  table.fill(kInvalid);
  constexpr std::string_view alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  for (std::size_t i = 0; i < alphabet.size(); ++i) table[static_cast<uint8_t>(alphabet[i])] = static_cast<uint8_t>(i);
  return table;
}

constexpr std::array<uint8_t, 128> kDecode = makeDecodeTable();

uint8_t sextet(char16_t c) { return c < kDecode.size() ? kDecode[c] : kInvalid; }

}  // namespace

RefPtr<NSData> NSDataWithBase64EncodedString(const NSString& text) {
  const std::u16string_view units = text.view();
  if (units.size() % 4 != 0) return nullptr;
  std::vector<uint8_t> bytes;
  bytes.reserve(units.size() / 4 * 3);
  for (std::size_t i = 0; i < units.size(); i += 4) {
    const bool last = i + 4 == units.size();
    // "=" may stand only in the last two places of the last group, and a
    // third-place "=" needs a fourth.
    const std::size_t padding = !last ? 0 : units[i + 3] != u'=' ? 0 : units[i + 2] == u'=' ? 2 : 1;
    uint32_t group = 0;
    for (std::size_t j = 0; j < 4 - padding; ++j) {
      const uint8_t value = sextet(units[i + j]);
      if (value == kInvalid) return nullptr;
      group = group << 6 | value;
    }
    // The bits of the last character that no byte takes must be zero:
    // "QQ==" is "A", "QR==" is no encoding of anything.
    const uint32_t leftoverBits = padding == 2 ? 4 : padding == 1 ? 2 : 0;
    if ((group & ((1U << leftoverBits) - 1)) != 0) return nullptr;
    group <<= 6 * padding;
    bytes.push_back(static_cast<uint8_t>(group >> 16));
    if (padding < 2) bytes.push_back(static_cast<uint8_t>(group >> 8));
    if (padding < 1) bytes.push_back(static_cast<uint8_t>(group));
  }
  return NSData::create(std::move(bytes));
}
