/*
 * Keeps text as UTF-16 units and converts to and from UTF-8 through ICU, with an ASCII path that
 * copies unit for unit. Number readings skip leading Unicode blanks, then parse sign and digits
 * themselves. Equality and hashing compare units exactly, so strings differing only in
 * normalization are unequal. Constants from NSStringConstant are kept for the whole process.
 */
#include "foundation/NSString.h"

#include <typeinfo>

#include <unicode/ustring.h>

#include <charconv>
#include <deque>
#include <functional>
#include <limits>
#include <mutex>

#include "base/NoDestructor.h"
#include "foundation/NSCharacterSet.h"
#include "foundation/NSData.h"

namespace {

constexpr UChar32 kReplacementCharacter = 0xFFFD;

// What the platform's number readings skip at the start: whitespace and
// line breaks in the Unicode sense (U+0085, U+00A0, U+3000 and the like),
// all of them single units.
bool isLeadingBlank(char16_t c) { return NSCharacterSet::whitespaceAndNewlineCharacterSet()->characterIsMember(c); }

// Returns the index of the first non-blank unit, or the length when all are blank.
std::size_t skipLeadingBlanks(std::u16string_view text) {
  std::size_t i = 0;
  while (i < text.size() && isLeadingBlank(text[i])) ++i;
  return i;
}

// Reads "[blanks][sign]digits" and returns the value, clamped to
// [minimum, maximum].
template <class Int>
Int readLeadingInteger(std::u16string_view text) {
  std::size_t i = skipLeadingBlanks(text);
  bool negative = false;
  if (i < text.size() && (text[i] == u'+' || text[i] == u'-')) negative = text[i++] == u'-';
  // Accumulate as a negative number so that the minimum fits.
  Int value = 0;
  bool overflow = false;
  for (; i < text.size() && text[i] >= u'0' && text[i] <= u'9'; ++i) {
    const Int digit = static_cast<Int>(text[i] - u'0');
    // With value negative, value*10-digit falls below the minimum exactly when value <
    // (min+digit)/10; for int32, value -214748364 passes with digit 8, reaching the minimum, and
    // fails with 9.
    if (value < (std::numeric_limits<Int>::min() + digit) / 10) {
      overflow = true;
      // Reading stops at the first overflowing digit; the clamp then follows the sign.
      break;
    }
    value = value * 10 - digit;
  }
  if (overflow) return negative ? std::numeric_limits<Int>::min() : std::numeric_limits<Int>::max();
  if (negative) return value;
  // Positive "2147483648" for int32 accumulates to the minimum, whose negation would overflow, so
  // it clamps to the maximum; no digits give 0.
  return value == std::numeric_limits<Int>::min() ? std::numeric_limits<Int>::max() : -value;
}

// Most text is ASCII, which converts unit for unit without ICU.
bool isASCII(std::string_view utf8) {
  for (char c : utf8) {
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  }
  return true;
}
bool isASCII(std::u16string_view units) {
  for (char16_t unit : units) {
    if (unit >= 0x80) return false;
  }
  return true;
}

}  // namespace

std::optional<std::u16string> utf16FromUTF8(std::string_view utf8) {
  if (isASCII(utf8)) return std::u16string(utf8.begin(), utf8.end());
  // An n-byte UTF-8 sequence becomes at most n units, so the buffer never runs short.
  std::u16string out(utf8.size(), u'\0');  // never more units than bytes
  int32_t length = 0;
  UErrorCode status = U_ZERO_ERROR;
  u_strFromUTF8(out.data(), static_cast<int32_t>(out.size()), &length, utf8.data(),
                static_cast<int32_t>(utf8.size()), &status);
  // Invalid UTF-8 fails here, so fromUTF8 gives null.
  if (U_FAILURE(status)) return std::nullopt;
  out.resize(static_cast<std::size_t>(length));
  return out;
}

std::u16string utf16FromUTF8Lossy(std::string_view utf8) {
  if (isASCII(utf8)) return std::u16string(utf8.begin(), utf8.end());
  std::u16string out(utf8.size(), u'\0');
  int32_t length = 0;
  UErrorCode status = U_ZERO_ERROR;
  u_strFromUTF8WithSub(out.data(), static_cast<int32_t>(out.size()), &length, utf8.data(),
                       static_cast<int32_t>(utf8.size()), kReplacementCharacter, nullptr, &status);
  // On failure the result is an empty string, not null.
  if (U_FAILURE(status)) return {};
  out.resize(static_cast<std::size_t>(length));
  return out;
}

std::string utf8FromUTF16(std::u16string_view units) {
  if (isASCII(units)) return std::string(units.begin(), units.end());
  // A BMP unit needs at most three bytes, a surrogate pair four for two units, and a lone
  // surrogate becomes U+FFFD in three.
  std::string out(units.size() * 3, '\0');  // at most three bytes per unit
  int32_t length = 0;
  UErrorCode status = U_ZERO_ERROR;
  u_strToUTF8WithSub(out.data(), static_cast<int32_t>(out.size()), &length, units.data(),
                     static_cast<int32_t>(units.size()), kReplacementCharacter, nullptr, &status);
  if (U_FAILURE(status)) return {};
  out.resize(static_cast<std::size_t>(length));
  return out;
}

Ref<NSString> NSString::create(std::u16string units) { return makeRef<NSString>(CreateKey(), std::move(units)); }

RefPtr<NSString> NSString::fromUTF8(std::string_view utf8) {
  auto units = utf16FromUTF8(utf8);
  if (!units) return nullptr;
  return create(std::move(*units));
}

Ref<NSString> NSString::fromUTF8Lossy(std::string_view utf8) { return create(utf16FromUTF8Lossy(utf8)); }

std::string NSString::UTF8String() const { return utf8FromUTF16(units_); }

Ref<NSData> NSString::dataUsingUTF8Encoding() const { return NSData::create(UTF8String()); }

bool NSString::hasPrefix(std::u16string_view prefix) const {
  // An empty prefix, like an empty suffix below, gives false.
  return !prefix.empty() && view().starts_with(prefix);
}

bool NSString::hasSuffix(std::u16string_view suffix) const { return !suffix.empty() && view().ends_with(suffix); }

Ref<NSString> NSString::substringWithRange(NSRange range) const {
  // substr clamps a length past the end, but a location past the end throws std::out_of_range.
  return create(std::u16string(view().substr(range.location, range.length)));
}

Ref<NSString> NSString::substringFromIndex(std::size_t index) const { return create(std::u16string(view().substr(index))); }

Ref<NSString> NSString::substringToIndex(std::size_t index) const { return create(std::u16string(view().substr(0, index))); }

Ref<NSString> NSString::stringByAppendingString(const NSString& other) const { return create(units_ + other.units_); }

int32_t NSString::intValue() const { return readLeadingInteger<int32_t>(units_); }

int64_t NSString::longLongValue() const { return readLeadingInteger<int64_t>(units_); }

double NSString::doubleValue() const {
  // Not locale-dependent: the decimal separator is always ".".
  const std::string text = utf8FromUTF16(view().substr(skipLeadingBlanks(units_)));
  std::size_t i = 0;
  // from_chars takes "-" but not "+", so a leading "+" is skipped here; " +2.5x" reads 2.5, and
  // text with no number leaves 0.0.
  if (i < text.size() && text[i] == '+') ++i;
  double value = 0.0;
  std::from_chars(text.data() + i, text.data() + text.size(), value);
  return value;
}

bool NSString::boolValue() const {
  std::size_t i = skipLeadingBlanks(units_);
  while (i < units_.size() && (units_[i] == u'+' || units_[i] == u'-')) ++i;
  while (i < units_.size() && units_[i] == u'0') ++i;
  // Signs and zeros are passed first, so "-007" is true and "000" or "+" is false; then Y, y, T, t
  // or a nonzero digit means true.
  if (i == units_.size()) return false;
  const char16_t c = units_[i];
  return c == u'Y' || c == u'y' || c == u'T' || c == u't' || (c >= u'1' && c <= u'9');
}

RefPtr<NSString> NSString::description() const {
  // A string is its own description: the same object is shared rather than copied.
  return Ref<NSString>::adopt(std::static_pointer_cast<NSString>(std::const_pointer_cast<NSObject>(shared_from_this())));
}

bool NSString::isEqual(const NSObject& other) const {
  // Most comparisons are between plain strings (dictionary keys), which
  // need no dynamic_cast.
  const auto* string = typeid(other) == typeid(NSString) ? static_cast<const NSString*>(&other)
                                                          : dynamic_cast<const NSString*>(&other);
  return string && string->units_ == units_;
}

std::size_t NSString::hash() const { return std::hash<std::u16string_view>()(units_); }

Ref<NSString> operator""_ns(const char* utf8, std::size_t length) {
  return NSString::fromUTF8Lossy(std::string_view(utf8, length));
}

const Ref<NSString>& NSStringConstant(std::string_view utf8) {
  // A deque never moves what it holds; constants are made while the
  // process starts, but the lock keeps a late one safe too.
  static NoDestructor<std::mutex> lock;
  static NoDestructor<std::deque<Ref<NSString>>> constants;
  std::lock_guard guard(*lock);
  // Each call appends a new entry, even for text already held; the returned reference stays valid
  // because the deque is never destroyed and emplace_back never moves its elements.
  return constants->emplace_back(NSString::fromUTF8Lossy(utf8));
}

Ref<NSString> operator""_ns(const char16_t* units, std::size_t length) {
  return NSString::create(std::u16string(units, length));
}

Ref<NSString> NSDescriptionOf(const NSObject* object) {
  // Never destroyed: destructors that run at exit may still format.
  static const NoDestructor<Ref<NSString>> kNull("(null)"_ns);
  RefPtr<NSString> description = object ? object->description() : nullptr;
  // A null object and a null description both give "(null)".
  return description ? Ref<NSString>::adopt(std::move(description)) : *kNull;
}
