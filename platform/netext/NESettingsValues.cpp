/*
 * Checks settings text and numbers by strict rules. Addresses go through inet_pton after being
 * narrowed to printable ASCII, masks become prefix lengths, and domain names are checked label by
 * label. Each check gives nothing or false rather than a partial value, and NEQuoted shortens a
 * value for a refusal reason.
 */
#include "netext/NESettingsValues.h"

#include <arpa/inet.h>

#include <bit>
#include <string>

#include "foundation/NSNumber.h"
#include "foundation/NSString.h"

namespace {

// The ASCII text that inet_pton reads; nothing for other characters.
std::optional<std::string> asciiText(std::u16string_view text, std::size_t maxLength) {
  // Text longer than the longest address text cannot parse, so it is refused before any copying.
  if (text.size() > maxLength) return std::nullopt;
  std::string ascii;
  ascii.reserve(text.size());
  for (char16_t unit : text) {
    // A NUL unit would end the C string early, so trailing text would pass unseen.
    if (unit == 0 || unit > 0x7e) return std::nullopt;
    ascii.push_back(static_cast<char>(unit));
  }
  return ascii;
}

bool isLabelCharacter(char16_t c) {
  return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9') || c == u'-' || c == u'_';
}

}  // namespace

std::optional<std::array<uint8_t, 4>> NEParseIPv4Address(std::u16string_view text) {
  auto ascii = asciiText(text, INET_ADDRSTRLEN);
  std::array<uint8_t, 4> bytes{};
  if (!ascii || inet_pton(AF_INET, ascii->c_str(), bytes.data()) != 1) return std::nullopt;
  return bytes;
}

std::optional<std::array<uint8_t, 16>> NEParseIPv6Address(std::u16string_view text) {
  auto ascii = asciiText(text, INET6_ADDRSTRLEN);
  std::array<uint8_t, 16> bytes{};
  if (!ascii || inet_pton(AF_INET6, ascii->c_str(), bytes.data()) != 1) return std::nullopt;
  return bytes;
}

std::optional<uint8_t> NEPrefixLengthOfIPv4Mask(std::u16string_view mask) {
  auto bytes = NEParseIPv4Address(mask);
  if (!bytes) return std::nullopt;
  const uint32_t bits = (uint32_t{(*bytes)[0]} << 24) | (uint32_t{(*bytes)[1]} << 16) |
                        (uint32_t{(*bytes)[2]} << 8) | uint32_t{(*bytes)[3]};
  const int ones = std::countl_one(bits);
  if (ones < 32 && (bits << ones) != 0) return std::nullopt;  // a one bit after the first zero
  return static_cast<uint8_t>(ones);
}

bool NEIsValidDomainName(std::u16string_view text) {
  // One final dot is dropped before the 253 limit is checked, so "example.com." counts as 11
  // characters.
  if (!text.empty() && text.back() == u'.') text.remove_suffix(1);
  if (text.empty() || text.size() > 253) return false;
  std::size_t labelLength = 0;
  bool labelAllDigits = true;
  char16_t previous = u'.';
  for (char16_t c : text) {
    if (c == u'.') {
      if (labelLength == 0 || previous == u'-') return false;
      labelLength = 0;
      labelAllDigits = true;
    } else if (!isLabelCharacter(c) || ++labelLength > 63 || (c == u'-' && previous == u'.')) {
      return false;
    } else if (c < u'0' || c > u'9') {
      labelAllDigits = false;
    }
    previous = c;
  }
  // A numeric last label would make "10.0.0.300" a name rather than a bad address.
  return labelLength > 0 && previous != u'-' && !labelAllDigits;
}

bool NEIsValidHostOrAddress(std::u16string_view text) {
  return NEParseIPv4Address(text) || NEParseIPv6Address(text) || NEIsValidDomainName(text);
}

std::optional<int64_t> NEIntegerValue(const NSNumber* number) {
  if (!number) return std::nullopt;
  if (const auto* value = std::get_if<int64_t>(&number->value())) return *value;
  if (const auto* value = std::get_if<uint64_t>(&number->value())) {
    // An unsigned value above INT64_MAX is refused rather than wrapped to a negative number.
    if (*value <= static_cast<uint64_t>(INT64_MAX)) return static_cast<int64_t>(*value);
  }
  return std::nullopt;
}

std::string NEQuoted(std::u16string_view text) {
  constexpr std::size_t kShown = 80;  // a reason stays one short line
  // substr counts UTF-16 units, so at most 80 units are shown before the ellipsis.
  std::string quoted = "\"" + utf8FromUTF16(text.substr(0, kShown));
  if (text.size() > kShown) quoted += "...";
  return quoted + "\"";
}
