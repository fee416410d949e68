// Immutable text, stored as UTF-16 code units as the platform stores it:
// every length and index is a count of UTF-16 units. UTF-8 is used only at
// the edges (system calls, files).
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>

#include "foundation/NSObject.h"

class NSData;

inline constexpr std::size_t NSNotFound = std::numeric_limits<std::ptrdiff_t>::max();

struct NSRange {
  std::size_t location = 0;
  std::size_t length = 0;

  std::size_t end() const { return location + length; }
  friend bool operator==(const NSRange&, const NSRange&) = default;
};

class NSString : public NSObject {
  NS_OBJECT_CLASS(NSString, NSObject)

 public:
  NSString(CreateKey key, std::u16string units) : NSObject(key), units_(std::move(units)) {}

  static Ref<NSString> create() { return create(std::u16string()); }
  static Ref<NSString> create(std::u16string units);
  static Ref<NSString> create(std::u16string_view units) { return create(std::u16string(units)); }
  static Ref<NSString> create(const char16_t* units) { return create(std::u16string(units)); }
  // UTF-8 in; null when the bytes are not valid UTF-8.
  static RefPtr<NSString> fromUTF8(std::string_view utf8);
  // UTF-8 in; each invalid sequence becomes U+FFFD.
  static Ref<NSString> fromUTF8Lossy(std::string_view utf8);

  std::size_t length() const { return units_.size(); }
  char16_t characterAtIndex(std::size_t index) const { return units_.at(index); }
  std::u16string_view view() const { return units_; }
  const std::u16string& units() const { return units_; }

  // UTF-8 out; an unpaired surrogate becomes U+FFFD.
  std::string UTF8String() const;
  Ref<NSData> dataUsingUTF8Encoding() const;

  bool isEqualToString(const NSString& other) const { return units_ == other.units_; }
  // False for an empty argument, as on the platform.
  bool hasPrefix(std::u16string_view prefix) const;
  bool hasSuffix(std::u16string_view suffix) const;
  Ref<NSString> substringWithRange(NSRange range) const;
  Ref<NSString> substringFromIndex(std::size_t index) const;
  Ref<NSString> substringToIndex(std::size_t index) const;
  Ref<NSString> stringByAppendingString(const NSString& other) const;
  // The path joined with one component, one "/" between them (see
  // NSPathUtilities.h): "/a/" and "b" give "/a/b".
  Ref<NSString> stringByAppendingPathComponent(const NSString& component) const;

  // The platform's number readings: skip leading whitespace and line breaks
  // in the Unicode sense (U+0085, U+00A0, U+3000 ...), an optional sign,
  // then the decimal digits at the start; 0 when there are none. Values out
  // of range clamp to the type's limits.
  int32_t intValue() const;
  int64_t longLongValue() const;
  double doubleValue() const;
  // True for a leading "Y", "y", "T", "t" or a non-zero digit, after blanks,
  // signs and zeros.
  bool boolValue() const;

  RefPtr<NSString> description() const override;
  bool isEqual(const NSObject& other) const override;
  std::size_t hash() const override;

 private:
  std::u16string units_;
};

// "text"_ns: a string object from a literal (UTF-8 or UTF-16).
Ref<NSString> operator""_ns(const char* utf8, std::size_t length);
Ref<NSString> operator""_ns(const char16_t* units, std::size_t length);

// A string constant of the process (an error domain, a dictionary key):
// made on first use and never destroyed, so that code running while the
// process exits may still use it. Defined as
//   const Ref<NSString>& NSFileSize = NSStringConstant("NSFileSize");
const Ref<NSString>& NSStringConstant(std::string_view utf8);

// Conversions between UTF-8 and UTF-16 used across the layer.
std::optional<std::u16string> utf16FromUTF8(std::string_view utf8);
std::u16string utf16FromUTF8Lossy(std::string_view utf8);
std::string utf8FromUTF16(std::u16string_view units);

// Text of a possibly null object for "%@": its description, or "(null)" for
// a null object or a null description.
Ref<NSString> NSDescriptionOf(const NSObject* object);
