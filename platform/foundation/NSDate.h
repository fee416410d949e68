// A point in time, as seconds since 1970-01-01 00:00:00 UTC.
#pragma once

#include "foundation/NSObject.h"

class NSDate final : public NSObject {
  NS_OBJECT_CLASS(NSDate, NSObject)

 public:
  NSDate(CreateKey key, double secondsSince1970) : NSObject(key), seconds_(secondsSince1970) {}

  // Now.
  static Ref<NSDate> date();
  static Ref<NSDate> dateWithTimeIntervalSince1970(double seconds);

  double timeIntervalSince1970() const { return seconds_; }
  // "2024-05-01 09:03:07 +0000". A date that has no calendar date (not a
  // number, infinite, or too far from 1970 for a year to fit an int) is
  // written by its seconds, "1e+20 seconds since 1970-01-01 00:00:00 +0000",
  // rather than as another date.
  RefPtr<NSString> description() const override;
  bool isEqual(const NSObject& other) const override;
  std::size_t hash() const override;

 private:
  double seconds_;
};
