// The platform's string-format syntax: printf directives plus "%@", which
// writes an object's description ("(null)" for a null object).
//
// Arguments are checked at run time rather than trusted: each directive
// takes the next argument that was actually passed, a missing argument
// writes nothing, and an argument of the wrong kind is written the way its
// kind is written ("%d" with a string writes the string). Nothing is read
// that was not passed.
//
// A directive may name its argument by position, as translated formats do:
// "%2$@" is the second argument, "%1$*2$d" takes its width from the second.
// Directives without a position take the arguments in order, counting only
// themselves. A '%' before a character outside ASCII is plain text.
//
//   NSStringWithFormat("stopTunnelWithReason: %d", 1)  ->  "stopTunnelWithReason: 1"
//   NSStringWithFormat("error: %@", nullError)          ->  "error: (null)"
//   NSStringWithFormat("%2$@ %1$@", a, b)                ->  "b a"
#pragma once

#include <concepts>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>

#include "foundation/NSString.h"

class NSFormatArgument {
 public:
  using Value = std::variant<int64_t, uint64_t, double, std::string_view, std::u16string_view, const void*,
                             const NSObject*>;

  template <std::signed_integral T>
  NSFormatArgument(T value) : value_(static_cast<int64_t>(value)) {}  // NOLINT
  template <std::unsigned_integral T>
  NSFormatArgument(T value) : value_(static_cast<uint64_t>(value)) {}  // NOLINT
  NSFormatArgument(bool value) : value_(static_cast<int64_t>(value)) {}  // NOLINT
  NSFormatArgument(char value) : value_(static_cast<int64_t>(value)) {}  // NOLINT
  template <std::floating_point T>
  NSFormatArgument(T value) : value_(static_cast<double>(value)) {}  // NOLINT
  // A C string; null is written "(null)".
  NSFormatArgument(const char* text) : value_(text ? Value(std::string_view(text)) : Value(static_cast<const NSObject*>(nullptr))) {}  // NOLINT
  NSFormatArgument(const std::string& text) : value_(std::string_view(text)) {}   // NOLINT
  NSFormatArgument(std::string_view text) : value_(text) {}                       // NOLINT
  NSFormatArgument(std::u16string_view text) : value_(text) {}                    // NOLINT
  NSFormatArgument(const std::u16string& text) : value_(std::u16string_view(text)) {}  // NOLINT
  NSFormatArgument(std::nullptr_t) : value_(static_cast<const NSObject*>(nullptr)) {}  // NOLINT
  template <class T>
    requires std::derived_from<T, NSObject>
  NSFormatArgument(const T* object) : value_(static_cast<const NSObject*>(object)) {}  // NOLINT
  template <class T>
    requires std::derived_from<T, NSObject>
  NSFormatArgument(const std::shared_ptr<T>& object) : value_(static_cast<const NSObject*>(object.get())) {}  // NOLINT
  template <class T>
    requires std::derived_from<T, NSObject>
  NSFormatArgument(const Ref<T>& object) : value_(static_cast<const NSObject*>(object.get())) {}  // NOLINT
  template <class T>
    requires std::derived_from<T, NSObject>
  NSFormatArgument(const T& object) : value_(static_cast<const NSObject*>(&object)) {}  // NOLINT
  // Any other pointer, for "%p".
  template <class T>
    requires(!std::derived_from<T, NSObject> && !std::same_as<std::remove_cv_t<T>, char>)
  NSFormatArgument(T* pointer) : value_(static_cast<const void*>(pointer)) {}  // NOLINT

  const Value& value() const { return value_; }

 private:
  Value value_;
};

// Formats into UTF-16 text. The arguments must outlive the call (they do
// when passed directly).
std::u16string NSFormatUTF16(std::string_view format, std::span<const NSFormatArgument> arguments);

template <class... Args>
Ref<NSString> NSStringWithFormat(std::string_view format, const Args&... args) {
  const NSFormatArgument arguments[] = {NSFormatArgument(args)..., NSFormatArgument(0)};
  return NSString::create(NSFormatUTF16(format, std::span(arguments, sizeof...(Args))));
}
