// Reads numbers from the front of a string, the way the platform's scanner
// does. Before each scan the scanner passes over the characters to be
// skipped (blanks, by default); a scan that finds no number leaves the scan
// location where it was.
//
// Integers are an optional "+" or "-" followed by ASCII decimal digits. A
// value beyond the type's range reads as the nearest limit, and every digit
// is consumed. An unsigned scan takes a "-" as strtoull does: the magnitude
// is negated modulo 2^64 («-1» reads as 18446744073709551615).
#pragma once

#include <cstddef>
#include <cstdint>

#include "foundation/NSCharacterSet.h"
#include "foundation/NSString.h"

class NSScanner final : public NSObject {
  NS_OBJECT_CLASS(NSScanner, NSObject)

 public:
  NSScanner(CreateKey key, Ref<NSString> string);

  static Ref<NSScanner> scannerWithString(Ref<NSString> string);

  const Ref<NSString>& string() const { return string_; }
  std::size_t scanLocation() const { return location_; }
  void setScanLocation(std::size_t location) { location_ = location; }
  // Null skips nothing.
  const RefPtr<NSCharacterSet>& charactersToBeSkipped() const { return skipped_; }
  void setCharactersToBeSkipped(RefPtr<NSCharacterSet> set) { skipped_ = std::move(set); }

  // Each stores the number in *value (when value is not null) and returns
  // true, or returns false and leaves *value alone.
  bool scanInt(int32_t* value);
  bool scanLongLong(int64_t* value);
  bool scanUnsignedLongLong(uint64_t* value);

  // True when nothing but characters to be skipped remains.
  bool isAtEnd() const;

 private:
  std::size_t skipFrom(std::size_t index) const;

  Ref<NSString> string_;
  std::size_t location_ = 0;
  RefPtr<NSCharacterSet> skipped_;
};
