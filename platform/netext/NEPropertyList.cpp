/*
 * Converts between libplist trees, binary bytes and Foundation objects. NEPlistFromBinary passes
 * bytes to libplist's parser only after a structural check with the depth, node and byte limits.
 * objectFromNode and nodeFromObject then walk trees recursively, with each step spending one unit
 * of a depth budget. Both walks fail as a whole: one unsupported or invalid value anywhere makes
 * the result null, never a partial tree or object.
 */
#include "netext/NEPropertyList.h"

#include <cmath>
#include <cstdlib>
#include <memory>
#include <limits>
#include <string>
#include <utility>

#include "foundation/BinaryPlistCheck.h"
#include "foundation/NSArray.h"
#include "foundation/NSData.h"
#include "foundation/NSDictionary.h"
#include "foundation/NSNumber.h"
#include "foundation/NSString.h"

namespace {

// Deleter for the dictionary iterator and the keys that libplist hands out, which this code
// releases with free.
struct FreeWithFree {
  void operator()(void* memory) const { std::free(memory); }
};

RefPtr<NSObject> objectFromNode(plist_t node, int depthLeft) {
  // Every value, scalars included, spends a level. Starting from kNEPlistMaxDepth of 16, the root
  // gets 16 and its members 15, and a value at the 17th level gets 0 and makes the whole result
  // null.
  if (depthLeft <= 0) return nullptr;
  switch (plist_get_node_type(node)) {
    case PLIST_BOOLEAN: {
      uint8_t value = 0;
      plist_get_bool_val(node, &value);
      return NSNumber::numberWithBool(value != 0);
    }
    case PLIST_UINT: {
      uint64_t value = 0;
      plist_get_uint_val(node, &value);
      // The format stores negative numbers as 64-bit two's complement.
      return NSNumber::numberWithLongLong(static_cast<int64_t>(value));
    }
    case PLIST_REAL: {
      double value = 0;
      plist_get_real_val(node, &value);
      return NSNumber::numberWithDouble(value);
    }
    case PLIST_STRING: {
      uint64_t length = 0;
      const char* text = plist_get_string_ptr(node, &length);
      if (!text) return nullptr;
      return NSString::fromUTF8(std::string_view(text, length));
    }
    case PLIST_DATA: {
      uint64_t length = 0;
      const char* bytes = plist_get_data_ptr(node, &length);
      // A data node with no bytes gives an empty NSData instead of a failure.
      return NSData::create(bytes, bytes ? length : 0);
    }
    case PLIST_ARRAY: {
      std::vector<Ref<NSObject>> members;
      PlistArrayWalk walk(node);
      while (plist_t item = walk.next()) {
        auto member = objectFromNode(item, depthLeft - 1);
        if (!member) return nullptr;
        members.push_back(Ref<NSObject>::adopt(std::move(member)));
      }
      return NSArray::create(std::move(members));
    }
    case PLIST_DICT: {
      std::vector<NSDictionary::Entry> entries;
      plist_dict_iter rawIterator = nullptr;
      plist_dict_new_iter(node, &rawIterator);
      // A null iterator skips the loop and yields an empty dictionary.
      const std::unique_ptr<void, FreeWithFree> iterator(rawIterator);
      while (iterator) {
        char* rawKey = nullptr;
        plist_t value = nullptr;
        plist_dict_next_item(node, iterator.get(), &rawKey, &value);
        const std::unique_ptr<char, FreeWithFree> key(rawKey);
        // A null key marks the end of the dictionary.
        if (!key) break;
        auto keyText = NSString::fromUTF8(key.get());
        // A missing value counts as a failure, the same as one that cannot be converted.
        auto object = value ? objectFromNode(value, depthLeft - 1) : nullptr;
        if (!keyText || !object) return nullptr;
        entries.emplace_back(Ref<NSObject>::adopt(std::move(keyText)), Ref<NSObject>::adopt(std::move(object)));
      }
      return NSDictionary::create(std::move(entries));
    }
    default:
      return nullptr;  // dates, keys outside dictionaries, UIDs
  }
}

PlistNode nodeFromObject(const NSObject& object, int depthLeft) {
  if (depthLeft <= 0) return nullptr;
  if (const auto* text = dynamic_cast<const NSString*>(&object)) {
    const std::string utf8 = text->UTF8String();
    if (utf8.find('\0') != std::string::npos) return nullptr;  // libplist strings end at a zero byte
    return PlistNode(plist_new_string(utf8.c_str()));
  }
  if (const auto* number = dynamic_cast<const NSNumber*>(&object)) {
    if (number->isBoolean()) return PlistNode(plist_new_bool(number->boolValue()));
    if (number->isFloatingPoint()) return PlistNode(plist_new_real(number->doubleValue()));
    // Unsigned values above the int64 maximum are refused: they would be stored as the same 64
    // bits and read back by objectFromNode as a negative number.
    if (const auto* value = std::get_if<uint64_t>(&number->value())) {
      if (*value > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) return nullptr;
    }
    // Negative integers are written as their two's complement bits, which objectFromNode casts
    // back to int64.
    return PlistNode(plist_new_uint(static_cast<uint64_t>(number->longLongValue())));
  }
  if (const auto* data = dynamic_cast<const NSData*>(&object)) {
    return PlistNode(plist_new_data(reinterpret_cast<const char*>(data->bytes()), data->length()));
  }
  if (const auto* array = dynamic_cast<const NSArray*>(&object)) {
    PlistNode node(plist_new_array());
    for (const auto& member : *array) {
      PlistNode item = nodeFromObject(*member, depthLeft - 1);
      if (!item) return nullptr;
      // release hands the child over to the parent node, which then frees it together with itself.
      plist_array_append_item(node.get(), item.release());
    }
    return node;
  }
  if (const auto* dictionary = dynamic_cast<const NSDictionary*>(&object)) {
    PlistNode node(plist_new_dict());
    for (const auto& [key, value] : *dictionary) {
      const auto* keyText = dynamic_cast<const NSString*>(key.get());
      if (!keyText) return nullptr;
      const std::string utf8 = keyText->UTF8String();
      if (utf8.find('\0') != std::string::npos) return nullptr;
      PlistNode item = nodeFromObject(*value, depthLeft - 1);
      if (!item) return nullptr;
      plist_dict_set_item(node.get(), utf8.c_str(), item.release());
    }
    return node;
  }
  return nullptr;
}

}  // namespace

PlistNode NEPlistFromBinary(std::span<const uint8_t> bytes) {
  BinaryPlistLimits limits;
  limits.maxDepth = kNEPlistMaxDepth;
  limits.maxTreeNodes = kNEPlistMaxNodes;
  limits.maxTreeBytes = kNEPlistMaxBytes;
  // plist_from_bin takes a 32-bit length, so larger inputs are refused before the cast below.
  if (bytes.size() > std::numeric_limits<uint32_t>::max() || binaryPlistProblem(bytes, limits)) return nullptr;
  plist_t root = nullptr;
  plist_from_bin(reinterpret_cast<const char*>(bytes.data()), static_cast<uint32_t>(bytes.size()), &root);
  // Null when libplist could not parse the bytes.
  return PlistNode(root);
}

std::vector<uint8_t> NEPlistToBinary(plist_t node) {
  char* raw = nullptr;
  uint32_t length = 0;
  plist_to_bin(node, &raw, &length);
  const PlistBinary bytes(raw);
  // An empty vector when libplist produced no output.
  return std::vector<uint8_t>(bytes.get(), bytes.get() + (bytes ? length : 0));
}

RefPtr<NSObject> NEObjectFromPlist(plist_t node) {
  if (!node) return nullptr;
  // Starts with the same depth that NEPlistFromBinary gives the structural check, so that limit
  // also bounds the object built from the tree.
  return objectFromNode(node, kNEPlistMaxDepth);
}

PlistNode NEPlistFromObject(const NSObject& object, int maxDepth) { return nodeFromObject(object, maxDepth); }
