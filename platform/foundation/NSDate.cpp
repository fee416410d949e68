#include "foundation/NSDate.h"

#include <sys/time.h>

#include <charconv>
#include <cmath>
#include <ctime>
#include <functional>
#include <optional>
#include <string>

#include "foundation/NSString.h"

Ref<NSDate> NSDate::date() {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  return dateWithTimeIntervalSince1970(static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9);
}

Ref<NSDate> NSDate::dateWithTimeIntervalSince1970(double seconds) {
  return makeRef<NSDate>(CreateKey(), seconds);
}

namespace {

// The whole seconds of `seconds` (rounded down) as a time_t; none when they
// do not fit one, NaN and the infinities included.
std::optional<time_t> wholeSeconds(double seconds) {
  // 2^63 is exact as a double; every whole double below it fits a time_t.
  static_assert(sizeof(time_t) == 8);
  constexpr double kLimit = 9223372036854775808.0;
  const double whole = std::floor(seconds);
  if (!(whole >= -kLimit && whole < kLimit)) return std::nullopt;
  return static_cast<time_t>(whole);
}

// The UTC calendar form; none when the C library has no calendar date for
// the time (its year does not fit an int).
std::optional<std::string> calendarDescription(double seconds) {
  const std::optional<time_t> whole = wholeSeconds(seconds);
  tm utc{};
  if (!whole || !gmtime_r(&*whole, &utc)) return std::nullopt;
  char buffer[80];
  const std::size_t length = std::strftime(buffer, sizeof buffer, "%Y-%m-%d %H:%M:%S +0000", &utc);
  return std::string(buffer, length);
}

}  // namespace

RefPtr<NSString> NSDate::description() const {
  std::optional<std::string> text = calendarDescription(seconds_);
  if (!text) {
    char number[32];
    const auto written = std::to_chars(number, number + sizeof number, seconds_);
    text = std::string(number, written.ptr) + " seconds since 1970-01-01 00:00:00 +0000";
  }
  return NSString::fromUTF8Lossy(*text);
}

bool NSDate::isEqual(const NSObject& other) const {
  const auto* date = dynamic_cast<const NSDate*>(&other);
  return date && date->seconds_ == seconds_;
}

std::size_t NSDate::hash() const { return std::hash<double>()(seconds_); }
