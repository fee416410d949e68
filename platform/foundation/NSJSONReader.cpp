// Reading JSON: simdjson validates the whole text and lays it out on its
// tape first, and only a text that passed is turned into objects, so a
// refused text never yields part of an object.
#include <simdjson.h>

#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/NoDestructor.h"
#include "foundation/NSArray.h"
#include "foundation/NSDictionary.h"
#include "foundation/NSJSONSerialization.h"
#include "foundation/NSNull.h"
#include "foundation/NSNumber.h"
#include "foundation/NSString.h"

namespace {

namespace dom = simdjson::dom;

// A thread keeps one parser for texts up to this size; a larger text gets a
// parser of its own, so the thread does not hold on to its buffers.
constexpr std::size_t kKeptParserCapacity = std::size_t{8} << 20;

// Containers to the limit and a scalar inside the deepest (see ObjectBuilder).
constexpr std::size_t kParserDepth = NSJSONMaximumNestingDepth + 1;

Ref<NSString> stringFromValidUTF8(std::string_view utf8) {
  std::u16string units(utf8.size(), u'\0');
  for (std::size_t i = 0; i < utf8.size(); ++i) {
    const auto byte = static_cast<unsigned char>(utf8[i]);
    if (byte >= 0x80) return NSString::create(utf16FromUTF8Lossy(utf8));
    units[i] = byte;
  }
  return NSString::create(std::move(units));
}

// Booleans are immutable, so every true (and every false) of every text is
// one shared object.
Ref<NSNumber> sharedBoolean(bool value) {
  static const NoDestructor<Ref<NSNumber>> kTrue(NSNumber::numberWithBool(true));
  static const NoDestructor<Ref<NSNumber>> kFalse(NSNumber::numberWithBool(false));
  return value ? *kTrue : *kFalse;
}

// Turns a validated tape into objects. Keys repeat across the objects of one
// text (an array of records), so each distinct key becomes one shared string.
//
// The nesting limit counts containers only, as the writer does. simdjson
// counts a scalar inside the deepest container as one level more, so its
// parser is given one level of room and the containers are counted here.
template <bool kMutableContainers>
class ObjectBuilder {
 public:
  // Null when the containers are nested deeper than NSJSONMaximumNestingDepth.
  RefPtr<NSObject> buildRoot(dom::element element) {
    Ref<NSObject> root = build(element);
    if (tooDeep_) return nullptr;
    return root;
  }

 private:
  Ref<NSObject> build(dom::element element) {
    switch (element.type()) {
      case dom::element_type::ARRAY:
      case dom::element_type::OBJECT:
        return buildContainer(element);
      case dom::element_type::STRING:
        return stringFromValidUTF8(element.get_string().value_unsafe());
      case dom::element_type::INT64:
        return NSNumber::numberWithLongLong(element.get_int64().value_unsafe());
      case dom::element_type::UINT64:
        return NSNumber::numberWithUnsignedLongLong(element.get_uint64().value_unsafe());
      case dom::element_type::DOUBLE:
        return NSNumber::numberWithDouble(element.get_double().value_unsafe());
      case dom::element_type::BOOL:
        return sharedBoolean(element.get_bool().value_unsafe());
      case dom::element_type::NULL_VALUE:
        break;
    }
    return NSNull::null();
  }

  Ref<NSObject> buildContainer(dom::element element) {
    if (depth_ == NSJSONMaximumNestingDepth) {
      tooDeep_ = true;
      return NSNull::null();  // a stand-in; the whole text is refused
    }
    ++depth_;
    Ref<NSObject> container = element.is_array() ? buildArray(element.get_array().value_unsafe())
                                                 : buildDictionary(element.get_object().value_unsafe());
    --depth_;
    return container;
  }

  Ref<NSObject> buildArray(dom::array array) {
    std::vector<Ref<NSObject>> objects;
    objects.reserve(array.size());
    for (dom::element child : array) objects.push_back(build(child));
    if constexpr (kMutableContainers) {
      return NSMutableArray::create(std::move(objects));
    } else {
      return NSArray::create(std::move(objects));
    }
  }

  Ref<NSObject> buildDictionary(dom::object object) {
    std::vector<NSDictionary::Entry> entries;
    entries.reserve(object.size());
    for (dom::key_value_pair field : object) entries.emplace_back(key(field.key), build(field.value));
    if constexpr (kMutableContainers) {
      return NSMutableDictionary::create(std::move(entries));
    } else {
      return NSDictionary::create(std::move(entries));
    }
  }

  Ref<NSString> key(std::string_view utf8) {
    auto found = keys_.find(utf8);
    if (found != keys_.end()) return found->second;
    Ref<NSString> key = stringFromValidUTF8(utf8);
    keys_.emplace(utf8, key);
    return key;
  }

  // The views point into the parser's string buffer, which outlives the build.
  std::unordered_map<std::string_view, Ref<NSString>> keys_;
  std::size_t depth_ = 0;
  bool tooDeep_ = false;
};

bool isBlankOrStructural(char c) {
  switch (c) {
    case ' ': case '\t': case '\n': case '\r': case '[': case '{': case ',': case ':':
      return true;
    default:
      return false;
  }
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Decimal digits without sign, compared by value with the largest integer
// that the tape holds for that sign.
bool exceedsIntegerRange(std::string_view digits, bool negative) {
  const std::string_view limit = negative ? "9223372036854775808" : "18446744073709551615";
  if (digits.size() != limit.size()) return digits.size() > limit.size();
  return digits > limit;
}

// simdjson refuses an integer outside the int64 and uint64 ranges, which
// this reader takes as a double. When a text was refused for a number, each
// such integer (outside strings) gets "e0" appended, which makes it a double
// of the same value, and the text is read again. Nothing else changes, so a
// text that was invalid for another reason stays invalid. Null when the text
// holds no such integer.
std::optional<std::string> markOversizedIntegersAsDoubles(std::string_view text) {
  std::string marked;
  bool changed = false;
  bool inString = false;
  std::size_t copied = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (inString) {
      if (c == '\\') {
        ++i;
      } else if (c == '"') {
        inString = false;
      }
      continue;
    }
    if (c == '"') {
      inString = true;
      continue;
    }
    const bool startsNumber = (c == '-' || isDigit(c)) && (i == 0 || isBlankOrStructural(text[i - 1]));
    if (!startsNumber) continue;
    const bool negative = c == '-';
    const std::size_t digitsStart = i + (negative ? 1 : 0);
    std::size_t end = digitsStart;
    while (end < text.size() && isDigit(text[end])) ++end;
    const bool integer = end == text.size() || (text[end] != '.' && text[end] != 'e' && text[end] != 'E');
    if (integer && exceedsIntegerRange(text.substr(digitsStart, end - digitsStart), negative)) {
      marked.append(text.substr(copied, end - copied));
      marked.append("e0");
      copied = end;
      changed = true;
    }
    i = end - 1;
  }
  if (!changed) return std::nullopt;
  marked.append(text.substr(copied));
  return marked;
}

dom::parser& threadParser() {
  thread_local dom::parser parser = [] {
    dom::parser made;
    // A failure here shows again, as a refusal, when a text is parsed.
    const simdjson::error_code ignored = made.allocate(0, kParserDepth);
    (void)ignored;
    return made;
  }();
  return parser;
}

simdjson::simdjson_result<dom::element> parseText(dom::parser& parser, std::string_view text) {
  auto result = parser.parse(text.data(), text.size());
  if (result.error() != simdjson::NUMBER_ERROR) return result;
  std::optional<std::string> marked = markOversizedIntegersAsDoubles(text);
  if (!marked) return result;
  // parse() copies the text into its own padded buffer, so `marked` may go.
  return parser.parse(marked->data(), marked->size());
}

Ref<NSError> readError(std::string_view reason) {
  return NSError::errorWithMessage(NSCocoaErrorDomain, NSPropertyListReadCorruptError,
                                   "The data couldn\u2019t be read because it isn\u2019t valid JSON: " + std::string(reason));
}

RefPtr<NSObject> readWith(dom::parser& parser, const NSData& data, NSJSONReadingOptions options,
                          RefPtr<NSError>* error) {
  if (data.length() == 0) {  // empty data may have no bytes pointer at all
    if (error) *error = readError("there is no JSON text");
    return nullptr;
  }
  auto parsed = parseText(parser, data.stringView());
  if (parsed.error()) {
    if (error) *error = readError(simdjson::error_message(parsed.error()));
    return nullptr;
  }
  const dom::element root = parsed.value_unsafe();
  const bool container = root.is_array() || root.is_object();
  if (!container && !(options & NSJSONReadingFragmentsAllowed)) {
    if (error) *error = readError("the top-level value is not an array or an object, and fragments are not allowed");
    return nullptr;
  }
  RefPtr<NSObject> object = (options & NSJSONReadingMutableContainers) ? ObjectBuilder<true>().buildRoot(root)
                                                                        : ObjectBuilder<false>().buildRoot(root);
  if (!object) {
    if (error) *error = readError("containers are nested too deeply");
    return nullptr;
  }
  if (error) *error = nullptr;
  return object;
}

}  // namespace

RefPtr<NSObject> NSJSONSerialization::JSONObjectWithData(const NSData& data, NSJSONReadingOptions options,
                                                         RefPtr<NSError>* error) {
  if (data.length() > kKeptParserCapacity) {
    dom::parser parser;
    if (parser.allocate(data.length(), kParserDepth) != simdjson::SUCCESS) {
      if (error) *error = readError("out of memory");
      return nullptr;
    }
    return readWith(parser, data, options, error);
  }
  return readWith(threadParser(), data, options, error);
}
