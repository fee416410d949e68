/*
 * Boxes a number as one of four kinds and converts between them by C rules; only a floating-point
 * value outside the target's range saturates. Comparison, equality and hashing work across kinds,
 * so 3, 3.0 and true against 1 compare by value, and whole doubles hash like the matching
 * integers.
 */
#include "foundation/NSNumber.h"

#include <charconv>
#include <cmath>
#include <functional>
#include <limits>
#include <string>

#include "foundation/NSString.h"

namespace {

// Converts without undefined behaviour: NaN gives 0 and anything at or past a bound gives that
// bound. The test uses >= because int64's maximum as a double rounds up to 2^63, so 1e19 gives
// INT64_MAX; an unsigned Int's minimum is 0, so -7.0 gives 0.
template <class Int>
Int saturatingCast(double value) {
  if (std::isnan(value)) return 0;
  if (value <= static_cast<double>(std::numeric_limits<Int>::min())) return std::numeric_limits<Int>::min();
  if (value >= static_cast<double>(std::numeric_limits<Int>::max())) return std::numeric_limits<Int>::max();
  return static_cast<Int>(value);  // drops the fraction
}

}  // namespace

Ref<NSNumber> NSNumber::numberWithBool(bool value) { return makeRef<NSNumber>(CreateKey(), Value(value)); }
Ref<NSNumber> NSNumber::numberWithLongLong(int64_t value) { return makeRef<NSNumber>(CreateKey(), Value(value)); }
Ref<NSNumber> NSNumber::numberWithUnsignedLongLong(uint64_t value) {
  return makeRef<NSNumber>(CreateKey(), Value(value));
}
Ref<NSNumber> NSNumber::numberWithDouble(double value) { return makeRef<NSNumber>(CreateKey(), Value(value)); }

// Integers keep their low 32 bits through longLongValue, so 4294967297 gives 1; only a double
// saturates.
int32_t NSNumber::intValue() const {
  if (const auto* d = std::get_if<double>(&value_)) return saturatingCast<int32_t>(*d);
  return static_cast<int32_t>(longLongValue());
}

int64_t NSNumber::longLongValue() const {
  return std::visit(
      [](auto v) -> int64_t {
        if constexpr (std::is_same_v<decltype(v), double>) {
          return saturatingCast<int64_t>(v);
        } else {
          return static_cast<int64_t>(v);
        }
      },
      value_);
}

// A uint64 comes back whole; a negative int64 wraps, so -1 gives 18446744073709551615.
uint64_t NSNumber::unsignedLongLongValue() const {
  if (const auto* d = std::get_if<double>(&value_)) return saturatingCast<uint64_t>(*d);
  if (const auto* u = std::get_if<uint64_t>(&value_)) return *u;
  return static_cast<uint64_t>(longLongValue());
}

double NSNumber::doubleValue() const {
  return std::visit([](auto v) { return static_cast<double>(v); }, value_);
}

// Compares with the kind's zero, so NaN counts as true.
bool NSNumber::boolValue() const {
  return std::visit([](auto v) { return v != decltype(v){}; }, value_);
}

// A Boolean is written as "1" or "0"; the bool branch inside the visit only lets the lambda
// compile for every kind.
Ref<NSString> NSNumber::stringValue() const {
  char buffer[64];
  std::to_chars_result result{};
  if (const auto* b = std::get_if<bool>(&value_)) {
    buffer[0] = *b ? '1' : '0';
    result.ptr = buffer + 1;
  } else {
    result = std::visit(
        [&](auto v) {
          if constexpr (std::is_same_v<decltype(v), bool>) {
            return std::to_chars(buffer, buffer + sizeof buffer, static_cast<int>(v));
          } else {
            return std::to_chars(buffer, buffer + sizeof buffer, v);
          }
        },
        value_);
  }
  return NSString::fromUTF8Lossy(std::string_view(buffer, result.ptr - buffer));
}

int NSNumber::compare(const NSNumber& other) const {
  // Integers compare exactly; anything with a floating-point side as doubles.
  if (!isFloatingPoint() && !other.isFloatingPoint()) {
    // Only the signed kinds can be negative; true and false read as 1 and 0.
    const bool negative = !std::holds_alternative<uint64_t>(value_) && longLongValue() < 0;
    const bool otherNegative = !std::holds_alternative<uint64_t>(other.value_) && other.longLongValue() < 0;
    // Opposite signs decide at once, so uint64 max is greater than int64 -1 although their bits
    // match.
    if (negative != otherNegative) return negative ? -1 : 1;
    if (negative) {
      const int64_t a = longLongValue(), b = other.longLongValue();
      return a < b ? -1 : a > b ? 1 : 0;
    }
    const uint64_t a = unsignedLongLongValue(), b = other.unsignedLongLongValue();
    return a < b ? -1 : a > b ? 1 : 0;
  }
  // A NaN on either side fails both tests and gives 0.
  const double a = doubleValue(), b = other.doubleValue();
  return a < b ? -1 : a > b ? 1 : 0;
}

bool NSNumber::isEqual(const NSObject& other) const {
  const auto* number = dynamic_cast<const NSNumber*>(&other);
  return number && compare(*number) == 0;
}

std::size_t NSNumber::hash() const {
  // Equal values hash alike whatever their kind: whole numbers hash as
  // integers.
  const double d = doubleValue();
  // A fractional double, or one too large for longLongValue to hold unsaturated, hashes as a
  // double; 3.0 hashes as the integer 3.
  if (isFloatingPoint() && (std::trunc(d) != d || std::abs(d) >= 9.2e18)) return std::hash<double>()(d);
  return std::hash<uint64_t>()(static_cast<uint64_t>(longLongValue()));
}

int32_t NSIntValueOf(const RefPtr<NSObject>& object) {
  if (auto number = dynamicRefCast<NSNumber>(object)) return number->intValue();
  if (auto text = dynamicRefCast<NSString>(object)) return text->intValue();
  return 0;
}
