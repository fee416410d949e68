// Writing JSON: compact text from the Foundation layer's objects, refusing
// whatever JSON cannot hold.
#include <charconv>
#include <cmath>
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "foundation/NSArray.h"
#include "foundation/NSDictionary.h"
#include "foundation/NSJSONSerialization.h"
#include "foundation/NSNull.h"
#include "foundation/NSNumber.h"
#include "foundation/NSString.h"

namespace {

// Encodes one code point as UTF-8 in 1 to 4 bytes, picking the length by the thresholds 0x80,
// 0x800 and 0x10000. For example, U+00E9 gives 0xC0|(0xE9>>6) = 0xC3, then 0x80|(0xE9&0x3F) =
// 0xA9.
void appendUTF8(std::vector<uint8_t>& out, char32_t c) {
  if (c < 0x80) {
    out.push_back(static_cast<uint8_t>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<uint8_t>(0xC0 | (c >> 6)));
    out.push_back(static_cast<uint8_t>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out.push_back(static_cast<uint8_t>(0xE0 | (c >> 12)));
    out.push_back(static_cast<uint8_t>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<uint8_t>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<uint8_t>(0xF0 | (c >> 18)));
    out.push_back(static_cast<uint8_t>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<uint8_t>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<uint8_t>(0x80 | (c & 0x3F)));
  }
}

void appendASCII(std::vector<uint8_t>& out, std::string_view text) { out.insert(out.end(), text.begin(), text.end()); }

bool isHighSurrogate(char16_t unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
bool isLowSurrogate(char16_t unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

// A quoted JSON string in UTF-8. An unpaired surrogate, which UTF-8 cannot
// hold, is written as U+FFFD, as every conversion of this layer does.
void appendQuoted(std::vector<uint8_t>& out, std::u16string_view units) {
  static constexpr char kHex[] = "0123456789abcdef";
  out.push_back('"');
  for (std::size_t i = 0; i < units.size(); ++i) {
    const char16_t unit = units[i];
    // The quote, the backslash and five control characters get their short escapes, and `continue`
    // skips the general handling below.
    switch (unit) {
      case u'"': appendASCII(out, "\\\""); continue;
      case u'\\': appendASCII(out, "\\\\"); continue;
      case u'\b': appendASCII(out, "\\b"); continue;
      case u'\f': appendASCII(out, "\\f"); continue;
      case u'\n': appendASCII(out, "\\n"); continue;
      case u'\r': appendASCII(out, "\\r"); continue;
      case u'\t': appendASCII(out, "\\t"); continue;
      default: break;
    }
    if (unit < 0x20) {
      const char escape[] = {'\\', 'u', '0', '0', kHex[unit >> 4], kHex[unit & 0xF]};
      appendASCII(out, std::string_view(escape, sizeof escape));
    } else if (isHighSurrogate(unit) && i + 1 < units.size() && isLowSurrogate(units[i + 1])) {
      appendUTF8(out, 0x10000 + ((char32_t(unit) - 0xD800) << 10) + (char32_t(units[i + 1]) - 0xDC00));
      ++i;
    } else if (isHighSurrogate(unit) || isLowSurrogate(unit)) {
      appendUTF8(out, 0xFFFD);
    } else {
      appendUTF8(out, unit);
    }
  }
  out.push_back('"');
}

// Gathers bytes in out_ across the recursion. Every call returns false as soon as anything fails,
// so after a failure the output is incomplete and only failure() is meaningful.
class JSONWriter {
 public:
  // False with the reason in `failure` when the object cannot be written.
  bool write(const NSObject& object, std::size_t depth) {
    if (const auto* string = dynamic_cast<const NSString*>(&object)) {
      appendQuoted(out_, string->view());
      return true;
    }
    if (const auto* number = dynamic_cast<const NSNumber*>(&object)) return writeNumber(*number);
    if (dynamic_cast<const NSNull*>(&object)) {
      appendASCII(out_, "null");
      return true;
    }
    const bool container = isKindOf<NSArray>(&object) || isKindOf<NSDictionary>(&object);
    if (container && depth >= NSJSONMaximumNestingDepth) {
      return fail("containers are nested too deeply (or a container holds itself)");
    }
    if (const auto* array = dynamic_cast<const NSArray*>(&object)) return writeArray(*array, depth + 1);
    if (const auto* dictionary = dynamic_cast<const NSDictionary*>(&object)) return writeDictionary(*dictionary, depth + 1);
    return fail("an object of class " + std::string(object.className()) + " has no JSON form");
  }

  std::vector<uint8_t>& output() { return out_; }
  const std::string& failure() const { return failure_; }

 private:
  // A comma goes before every member but the first. Writing stops at the first member that fails.
  bool writeArray(const NSArray& array, std::size_t depth) {
    out_.push_back('[');
    bool first = true;
    for (const Ref<NSObject>& member : array) {
      if (!first) out_.push_back(',');
      first = false;
      if (!write(*member, depth)) return false;
    }
    out_.push_back(']');
    return true;
  }

  bool writeDictionary(const NSDictionary& dictionary, std::size_t depth) {
    out_.push_back('{');
    bool first = true;
    // The key is checked before its comma is written. Keys come out in the dictionary's own
    // iteration order.
    for (const auto& [key, value] : dictionary) {
      const auto* keyString = dynamic_cast<const NSString*>(key.get());
      if (!keyString) return fail("a dictionary key of class " + std::string(key->className()) + " is not a string");
      if (!first) out_.push_back(',');
      first = false;
      appendQuoted(out_, keyString->view());
      out_.push_back(':');
      if (!write(*value, depth)) return false;
    }
    out_.push_back('}');
    return true;
  }

  bool writeNumber(const NSNumber& number) {
    char buffer[64];
    std::to_chars_result result{};
    const NSNumber::Value& value = number.value();
    // Booleans are tested first, so a Boolean number is written as true or false rather than 1 or
    // 0.
    if (const auto* boolean = std::get_if<bool>(&value)) {
      appendASCII(out_, *boolean ? "true" : "false");
      return true;
    }
    if (const auto* real = std::get_if<double>(&value)) {
      if (!std::isfinite(*real)) return fail("a number is NaN or infinite");
      if (*real == 0 && std::signbit(*real)) {
        // "-0" would read back as the integer 0 and lose the sign.
        appendASCII(out_, "-0.0");
        return true;
      }
      // The shortest text that reads back as the same double.
      result = std::to_chars(buffer, buffer + sizeof buffer, *real);
    } else if (const auto* integer = std::get_if<int64_t>(&value)) {
      result = std::to_chars(buffer, buffer + sizeof buffer, *integer);
    } else {
      result = std::to_chars(buffer, buffer + sizeof buffer, std::get<uint64_t>(value));
    }
    appendASCII(out_, std::string_view(buffer, static_cast<std::size_t>(result.ptr - buffer)));
    return true;
  }

  // Returns false so that callers can write `return fail(...)`. Only one reason is ever stored,
  // because the recursion unwinds at the first false.
  bool fail(std::string reason) {
    failure_ = std::move(reason);
    return false;
  }

  std::vector<uint8_t> out_;
  std::string failure_;
};

Ref<NSError> writeError(std::string_view reason) {
  return NSError::errorWithMessage(NSCocoaErrorDomain, NSPropertyListWriteInvalidError,
                                   "The object couldn\u2019t be written as JSON: " + std::string(reason));
}

}  // namespace

RefPtr<NSData> NSJSONSerialization::dataWithJSONObject(const NSObject& object, NSJSONWritingOptions options,
                                                       RefPtr<NSError>* error) {
  // The fragments rule is checked here, before any writing. A top-level NSNull, string or number
  // passes only with NSJSONWritingFragmentsAllowed.
  const bool container = isKindOf<NSArray>(&object) || isKindOf<NSDictionary>(&object);
  if (!container && !(options & NSJSONWritingFragmentsAllowed)) {
    if (error) *error = writeError("the top level is not an array or a dictionary, and fragments are not allowed");
    return nullptr;
  }
  JSONWriter writer;
  if (!writer.write(object, 0)) {
    if (error) *error = writeError(writer.failure());
    return nullptr;
  }
  // On success *error is cleared, and the gathered bytes are moved into the returned NSData.
  if (error) *error = nullptr;
  return NSData::create(std::move(writer.output()));
}
