/*
 * Parses JSON data and strings into objects and writes dictionaries and arrays as JSON, and every
 * entry point gives null for a null argument. The immutable-container data parse stores its result
 * on the data object as an association under the address of a file-local key. The string forms
 * check the text and convert it to UTF-8, then call the data forms. Writing goes through one
 * serialization step that logs failures, and the string form decodes the bytes it produced.
 */
#include "kit/LXJSONHelper.h"

#include "foundation/NSJSONSerialization.h"
#include "kit/LXLogger.h"

namespace {

// The address of this variable is the association key of the parse cache;
// nothing else reads or writes an association under it.
const char LXJSONObjectCacheKey = 0;

RefPtr<NSObject> parse(const NSData& data, NSJSONReadingOptions options) {
  RefPtr<NSError> error;
  RefPtr<NSObject> object = NSJSONSerialization::JSONObjectWithData(data, options, &error);
  // The reported error decides, not the result.
  if (error) return nullptr;
  return object;
}

// The string's UTF-8 bytes; null for a null string and for one holding an
// unpaired surrogate, which has no UTF-8 form.
RefPtr<NSData> strictUTF8Data(const NSString* string) {
  if (!string) return nullptr;
  const std::u16string_view units = string->view();
  for (std::size_t i = 0; i < units.size(); ++i) {
    const char16_t unit = units[i];
    if (unit < 0xD800 || unit > 0xDFFF) continue;
    // A high surrogate (D800 to DBFF) must be followed by a low one (DC00 to DFFF): D83D DE00
    // pairs, and i then skips the low unit, while a lone DE00, or a D83D as the last unit, gives
    // null.
    const bool pairs = unit <= 0xDBFF && i + 1 < units.size() && units[i + 1] >= 0xDC00 && units[i + 1] <= 0xDFFF;
    if (!pairs) return nullptr;
    ++i;
  }
  return string->dataUsingUTF8Encoding();
}

RefPtr<NSData> LXJSONDataFromObject(const NSObject& object) {
  RefPtr<NSError> error;
  RefPtr<NSData> data = NSJSONSerialization::dataWithJSONObject(object, 0, &error);
  if (error) {
    LXLog("JSONHelper"_ns, "Error occered when JSON serializate object to NSData: %@", error);
    return nullptr;
  }
  return data;
}

RefPtr<NSString> LXJSONStringFromObject(const NSObject& object) {
  RefPtr<NSData> data = LXJSONDataFromObject(object);
  if (!data) return nullptr;
  return NSString::fromUTF8(data->stringView());
}

}  // namespace

RefPtr<NSObject> LX_JSONObject(const RefPtr<NSData>& data) {
  if (!data) return nullptr;
  // A hit returns without parsing; only a non-null result is stored, so text that fails to parse
  // is parsed again on every call.
  if (RefPtr<NSObject> cached = data->associatedObject(&LXJSONObjectCacheKey)) return cached;
  RefPtr<NSObject> object = parse(*data, 0);
  if (object) data->setAssociatedObject(&LXJSONObjectCacheKey, object, NSAssociationPolicy::kRetain);
  return object;
}

RefPtr<NSObject> LX_JSONObjectWithMutableContainers(const RefPtr<NSData>& data) {
  if (!data) return nullptr;
  return parse(*data, NSJSONReadingMutableContainers);
}

RefPtr<NSObject> LX_JSONObject(const RefPtr<NSString>& string) {
  return LX_JSONObject(strictUTF8Data(string.get()));
}

RefPtr<NSObject> LX_JSONObjectWithMutableContainers(const RefPtr<NSString>& string) {
  return LX_JSONObjectWithMutableContainers(strictUTF8Data(string.get()));
}

RefPtr<NSData> LX_JSONData(const RefPtr<NSDictionary>& dictionary) {
  return dictionary ? LXJSONDataFromObject(*dictionary) : nullptr;
}

RefPtr<NSData> LX_JSONData(const RefPtr<NSArray>& array) { return array ? LXJSONDataFromObject(*array) : nullptr; }

RefPtr<NSString> LX_JSONString(const RefPtr<NSDictionary>& dictionary) {
  return dictionary ? LXJSONStringFromObject(*dictionary) : nullptr;
}

RefPtr<NSString> LX_JSONString(const RefPtr<NSArray>& array) {
  return array ? LXJSONStringFromObject(*array) : nullptr;
}
