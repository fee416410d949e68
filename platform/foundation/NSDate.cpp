#include "foundation/NSDate.h"

#include <sys/time.h>

#include <cmath>
#include <ctime>
#include <functional>

#include "foundation/NSString.h"

Ref<NSDate> NSDate::date() {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  return dateWithTimeIntervalSince1970(static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9);
}

Ref<NSDate> NSDate::dateWithTimeIntervalSince1970(double seconds) {
  return makeRef<NSDate>(CreateKey(), seconds);
}

RefPtr<NSString> NSDate::description() const {
  const auto seconds = static_cast<time_t>(std::floor(seconds_));
  tm utc{};
  gmtime_r(&seconds, &utc);
  char buffer[80];
  const std::size_t length = std::strftime(buffer, sizeof buffer, "%Y-%m-%d %H:%M:%S +0000", &utc);
  return NSString::fromUTF8Lossy(std::string_view(buffer, length));
}

bool NSDate::isEqual(const NSObject& other) const {
  const auto* date = dynamic_cast<const NSDate*>(&other);
  return date && date->seconds_ == seconds_;
}

std::size_t NSDate::hash() const { return std::hash<double>()(seconds_); }
