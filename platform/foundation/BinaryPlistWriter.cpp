#include "foundation/BinaryPlistWriter.h"

#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>

#include "foundation/NSString.h"
#include "foundation/PlistNode.h"

namespace {

constexpr uint8_t kHeader[] = {'b', 'p', 'l', 'i', 's', 't', '0', '0'};
constexpr std::size_t kTrailerSize = 32;

template <class Bytes>
void appendBigEndian(Bytes& out, uint64_t value, std::size_t width) {
  for (std::size_t i = width; i-- > 0;) out.push_back(static_cast<typename Bytes::value_type>(value >> (8 * i)));
}

// The fewest of 1, 2, 4 or 8 bytes that hold the value.
std::size_t widthOf(uint64_t value) {
  if (value <= 0xFF) return 1;
  if (value <= 0xFFFF) return 2;
  if (value <= 0xFFFFFFFF) return 4;
  return 8;
}

// An integer object: marker 0x1n, then 2^n bytes.
void appendInteger(std::string& out, uint64_t value) {
  const std::size_t width = widthOf(value);
  const uint8_t exponent = width == 1 ? 0 : width == 2 ? 1 : width == 4 ? 2 : 3;
  out.push_back(static_cast<char>(0x10 | exponent));
  appendBigEndian(out, value, width);
}

// The marker of a sized object, with its count inline or following as an
// integer object.
void appendMarker(std::string& out, uint8_t type, uint64_t count) {
  if (count < 0x0F) {
    out.push_back(static_cast<char>(type << 4 | count));
    return;
  }
  out.push_back(static_cast<char>(type << 4 | 0x0F));
  appendInteger(out, count);
}

// A string object: ASCII as it is, anything else as UTF-16 (big-endian).
bool appendString(std::string& out, std::string_view utf8) {
  bool ascii = true;
  for (char byte : utf8) ascii = ascii && static_cast<unsigned char>(byte) < 0x80;
  if (ascii) {
    appendMarker(out, 0x5, utf8.size());
    out.append(utf8);
    return true;
  }
  std::optional<std::u16string> units = utf16FromUTF8(utf8);
  if (!units) return false;
  appendMarker(out, 0x6, units->size());
  for (char16_t unit : *units) appendBigEndian(out, unit, 2);
  return true;
}

class Writer {
 public:
  std::optional<std::vector<uint8_t>> write(plist_t tree) {
    if (!tree || !add(tree)) return std::nullopt;
    return serialise();
  }

 private:
  // One object of the list: the bytes of a scalar, written once and shared
  // by every equal scalar, or a container's marker and the indexes of its
  // members (keys first, for a dictionary).
  struct Object {
    std::string bytes;
    // Data's bytes, borrowed from the tree, which outlives the writer.
    std::span<const uint8_t> payload;
    std::vector<uint64_t> members;
  };

  // The index of the node's object, adding it (and below it, its members).
  std::optional<uint64_t> add(plist_t node) {
    const plist_type type = plist_get_node_type(node);
    if (type == PLIST_ARRAY) return addArray(node);
    if (type == PLIST_DICT) return addDictionary(node);
    // Data is not shared (as libplist does not share it): it may be large,
    // and archives hold data that repeats seldom.
    if (type == PLIST_DATA) return addData(node);
    // The kind, then the object's bytes: keys and strings are written alike,
    // but libplist tells them apart, so they are shared only among their
    // own kind.
    std::string key(1, static_cast<char>(type));
    if (!scalarBytes(node, type, key)) return std::nullopt;
    return addScalar(std::move(key));
  }

  uint64_t addData(plist_t node) {
    uint64_t length = 0;
    const char* bytes = plist_get_data_ptr(node, &length);
    Object object;
    appendMarker(object.bytes, 0x4, length);
    if (length) object.payload = {reinterpret_cast<const uint8_t*>(bytes), length};
    return addObject(std::move(object));
  }

  uint64_t addObject(Object object) {
    objects_.push_back(std::move(object));
    return objects_.size() - 1;
  }

  // A scalar, by its kind and bytes: the object of an equal one, or a new one.
  uint64_t addScalar(std::string key) {
    if (auto known = scalars_.find(key); known != scalars_.end()) return known->second;
    const uint64_t index = addObject(Object{key.substr(1), {}, {}});
    scalars_.emplace(std::move(key), index);
    return index;
  }

  static bool scalarBytes(plist_t node, plist_type type, std::string& out) {
    switch (type) {
      case PLIST_BOOLEAN: {
        uint8_t value = 0;
        plist_get_bool_val(node, &value);
        out.push_back(value ? '\x09' : '\x08');
        return true;
      }
      case PLIST_UINT: {
        uint64_t value = 0;
        plist_get_uint_val(node, &value);
        appendInteger(out, value);
        return true;
      }
      case PLIST_REAL: {
        double value = 0;
        plist_get_real_val(node, &value);
        uint64_t bits = 0;
        std::memcpy(&bits, &value, sizeof bits);
        out.push_back('\x23');
        appendBigEndian(out, bits, 8);
        return true;
      }
      case PLIST_UID: {
        uint64_t value = 0;
        plist_get_uid_val(node, &value);
        if (value > std::numeric_limits<uint32_t>::max()) return false;
        const std::size_t width = widthOf(value);
        out.push_back(static_cast<char>(0x80 | (width - 1)));
        appendBigEndian(out, value, width);
        return true;
      }
      case PLIST_STRING: {
        std::optional<std::string_view> text = plistStringView(node);
        return text && appendString(out, *text);
      }
      default:
        return false;
    }
  }

  std::optional<uint64_t> addArray(plist_t node) {
    const uint64_t index = addObject({});
    const uint32_t count = plist_array_get_size(node);
    appendMarker(objects_[index].bytes, 0xA, count);
    std::vector<uint64_t> members;
    members.reserve(count);
    PlistArrayWalk walk(node);
    while (plist_t member = walk.next()) {
      std::optional<uint64_t> memberIndex = add(member);
      if (!memberIndex) return std::nullopt;
      members.push_back(*memberIndex);
    }
    objects_[index].members = std::move(members);
    return index;
  }

  std::optional<uint64_t> addDictionary(plist_t node) {
    const uint64_t index = addObject({});
    const uint32_t count = plist_dict_get_size(node);
    appendMarker(objects_[index].bytes, 0xD, count);
    std::vector<uint64_t> keys;
    std::vector<uint64_t> values;
    keys.reserve(count);
    values.reserve(count);
    plist_dict_iter iter = nullptr;
    plist_dict_new_iter(node, &iter);
    const std::unique_ptr<void, decltype(&std::free)> ownedIter(iter, &std::free);
    for (;;) {
      char* key = nullptr;
      plist_t value = nullptr;
      plist_dict_next_item(node, iter, &key, &value);
      const std::unique_ptr<char, decltype(&std::free)> ownedKey(key, &std::free);
      if (!value) break;
      std::string keyBytes(1, static_cast<char>(PLIST_KEY));
      if (!key || !appendString(keyBytes, key)) return std::nullopt;
      keys.push_back(addScalar(std::move(keyBytes)));
      std::optional<uint64_t> valueIndex = add(value);
      if (!valueIndex) return std::nullopt;
      values.push_back(*valueIndex);
    }
    keys.insert(keys.end(), values.begin(), values.end());
    objects_[index].members = std::move(keys);
    return index;
  }

  std::vector<uint8_t> serialise() const {
    const std::size_t refSize = widthOf(objects_.size() - 1);
    uint64_t tableOffset = sizeof kHeader;
    for (const Object& object : objects_) {
      tableOffset += object.bytes.size() + object.payload.size() + object.members.size() * refSize;
    }
    const std::size_t offsetSize = widthOf(tableOffset - 1);
    std::vector<uint8_t> out(std::begin(kHeader), std::end(kHeader));
    out.reserve(tableOffset + objects_.size() * offsetSize + kTrailerSize);
    std::vector<uint64_t> offsets;
    offsets.reserve(objects_.size());
    for (const Object& object : objects_) {
      offsets.push_back(out.size());
      out.insert(out.end(), object.bytes.begin(), object.bytes.end());
      out.insert(out.end(), object.payload.begin(), object.payload.end());
      for (uint64_t member : object.members) appendBigEndian(out, member, refSize);
    }
    for (uint64_t offset : offsets) appendBigEndian(out, offset, offsetSize);
    // The trailer: five unused bytes, the sort version, the two widths, the
    // number of objects, the top object (the first) and the table's offset.
    out.insert(out.end(), 6, 0);
    out.push_back(static_cast<uint8_t>(offsetSize));
    out.push_back(static_cast<uint8_t>(refSize));
    appendBigEndian(out, objects_.size(), 8);
    appendBigEndian(out, 0, 8);
    appendBigEndian(out, tableOffset, 8);
    return out;
  }

  std::vector<Object> objects_;
  std::unordered_map<std::string, uint64_t> scalars_;
};

}  // namespace

std::optional<std::vector<uint8_t>> binaryPlistFromTree(plist_t tree) { return Writer().write(tree); }
