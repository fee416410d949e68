/*
 * Each scan skips the skipped characters from the scan location, parses sign and digits into a
 * 64-bit magnitude with an overflow flag, then clamps to the target type. The location moves past
 * the digits only when at least one digit was found.
 */
#include "foundation/NSScanner.h"

#include <limits>
#include <optional>

namespace {

// A parsed integer before clamping: sign, magnitude and the index just past its last digit.
struct ScannedInteger {
  bool negative = false;
  uint64_t magnitude = 0;
  bool overflow = false;  // the magnitude does not fit 64 bits
  std::size_t end = 0;
};

// "[+-]digits" at index, or nothing when there is no digit.
std::optional<ScannedInteger> scanDecimal(std::u16string_view text, std::size_t index) {
  ScannedInteger result;
  if (index < text.size() && (text[index] == u'+' || text[index] == u'-')) result.negative = text[index++] == u'-';
  const std::size_t digits = index;
  constexpr uint64_t kMax = std::numeric_limits<uint64_t>::max();
  for (; index < text.size() && text[index] >= u'0' && text[index] <= u'9'; ++index) {
    const uint64_t digit = text[index] - u'0';
    // Flags magnitude*10+digit above 2^64-1: at magnitude 1844674407370955161, digit 5 fits and
    // gives the maximum, digit 6 overflows. Digits keep being consumed after overflow.
    if (result.overflow || result.magnitude > (kMax - digit) / 10) {
      result.overflow = true;
    } else {
      result.magnitude = result.magnitude * 10 + digit;
    }
  }
  // A sign with no digit, like "+", is not a number.
  if (index == digits) return std::nullopt;
  result.end = index;
  return result;
}

template <class Int>
Int clampSigned(const ScannedInteger& scanned) {
  using Limits = std::numeric_limits<Int>;
  const uint64_t largest = static_cast<uint64_t>(Limits::max());
  // A magnitude past 64 bits clamps by sign alone.
  if (scanned.overflow) return scanned.negative ? Limits::min() : Limits::max();
  if (!scanned.negative) return scanned.magnitude > largest ? Limits::max() : static_cast<Int>(scanned.magnitude);
  // For int32, "-2147483648" has magnitude above largest and yields the minimum, which is its
  // exact value.
  if (scanned.magnitude > largest) return Limits::min();
  return static_cast<Int>(-static_cast<Int>(scanned.magnitude));
}

}  // namespace

NSScanner::NSScanner(CreateKey key, Ref<NSString> string)
    : NSObject(key), string_(std::move(string)), skipped_(NSCharacterSet::whitespaceAndNewlineCharacterSet()) {}

Ref<NSScanner> NSScanner::scannerWithString(Ref<NSString> string) {
  return makeRef<NSScanner>(CreateKey(), std::move(string));
}

std::size_t NSScanner::skipFrom(std::size_t index) const {
  const std::u16string_view text = string_->view();
  // A null set skips nothing.
  if (!skipped_) return index;
  while (index < text.size() && skipped_->characterIsMember(text[index])) ++index;
  return index;
}

bool NSScanner::isAtEnd() const { return skipFrom(location_) >= string_->length(); }

bool NSScanner::scanInt(int32_t* value) {
  const auto scanned = scanDecimal(string_->view(), skipFrom(location_));
  if (!scanned) return false;
  if (value) *value = clampSigned<int32_t>(*scanned);
  location_ = scanned->end;
  return true;
}

bool NSScanner::scanLongLong(int64_t* value) {
  const auto scanned = scanDecimal(string_->view(), skipFrom(location_));
  if (!scanned) return false;
  if (value) *value = clampSigned<int64_t>(*scanned);
  location_ = scanned->end;
  return true;
}

bool NSScanner::scanUnsignedLongLong(uint64_t* value) {
  const auto scanned = scanDecimal(string_->view(), skipFrom(location_));
  if (!scanned) return false;
  if (value) {
    if (scanned->overflow) {
      *value = std::numeric_limits<uint64_t>::max();
    } else {
      *value = scanned->negative ? 0 - scanned->magnitude : scanned->magnitude;
    }
  }
  location_ = scanned->end;
  return true;
}
