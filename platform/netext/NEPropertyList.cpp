#include "netext/NEPropertyList.h"

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <utility>

#include "foundation/NSArray.h"
#include "foundation/NSData.h"
#include "foundation/NSDate.h"
#include "foundation/NSDictionary.h"
#include "foundation/NSNumber.h"
#include "foundation/NSString.h"

namespace {

// Seconds between 1970-01-01 and 2001-01-01, the epoch of property-list dates.
constexpr double kPlistEpochSince1970 = 978307200.0;

constexpr uint8_t kArrayMarker = 0xA;
constexpr uint8_t kOrderedSetMarker = 0xB;
constexpr uint8_t kSetMarker = 0xC;
constexpr uint8_t kDictionaryMarker = 0xD;

uint64_t readBigEndian(std::span<const uint8_t> bytes) {
  uint64_t value = 0;
  for (uint8_t byte : bytes) value = (value << 8) | byte;
  return value;
}

// The object table of a binary property list, read with every bound checked.
class BinaryPlistTable {
 public:
  static std::optional<BinaryPlistTable> read(std::span<const uint8_t> bytes) {
    constexpr std::size_t kHeader = 8;
    constexpr std::size_t kTrailer = 32;
    if (bytes.size() < kHeader + kTrailer || std::memcmp(bytes.data(), "bplist0", 7) != 0) return std::nullopt;
    BinaryPlistTable table(bytes);
    auto trailer = bytes.subspan(bytes.size() - kTrailer);
    table.offsetSize_ = trailer[6];
    table.refSize_ = trailer[7];
    const uint64_t count = readBigEndian(trailer.subspan(8, 8));
    table.top_ = readBigEndian(trailer.subspan(16, 8));
    const uint64_t tableOffset = readBigEndian(trailer.subspan(24, 8));
    const uint64_t end = bytes.size() - kTrailer;
    if (table.offsetSize_ < 1 || table.offsetSize_ > 8 || table.refSize_ < 1 || table.refSize_ > 8) return std::nullopt;
    // Every object takes at least one byte, so a larger count is a lie.
    if (count == 0 || count > end || table.top_ >= count) return std::nullopt;
    if (tableOffset < kHeader || tableOffset > end || (end - tableOffset) / table.offsetSize_ < count) return std::nullopt;
    table.count_ = count;
    table.tableOffset_ = tableOffset;
    table.objectsEnd_ = tableOffset;
    return table;
  }

  uint64_t count() const { return count_; }
  uint64_t top() const { return top_; }

  // The objects a container refers to; empty for a scalar; nothing when the
  // object lies outside the file.
  std::optional<std::vector<uint64_t>> children(uint64_t index) const {
    const uint64_t offset = readBigEndian(bytes_.subspan(tableOffset_ + index * offsetSize_, offsetSize_));
    if (offset < 8 || offset >= objectsEnd_) return std::nullopt;
    const uint8_t marker = bytes_[offset];
    const uint8_t type = marker >> 4;
    if (type != kArrayMarker && type != kOrderedSetMarker && type != kSetMarker && type != kDictionaryMarker) {
      return std::vector<uint64_t>();
    }
    uint64_t position = offset + 1;
    uint64_t entries = marker & 0x0F;
    if (entries == 0x0F) {  // the count follows as an integer object
      if (position >= objectsEnd_ || (bytes_[position] >> 4) != 0x1) return std::nullopt;
      const uint64_t width = uint64_t{1} << (bytes_[position] & 0x0F);
      ++position;
      if (width > 8 || objectsEnd_ - position < width) return std::nullopt;
      entries = readBigEndian(bytes_.subspan(position, width));
      position += width;
    }
    const uint64_t refs = type == kDictionaryMarker ? entries * 2 : entries;
    if ((type == kDictionaryMarker && entries > std::numeric_limits<uint64_t>::max() / 2) ||
        (objectsEnd_ - position) / refSize_ < refs) {
      return std::nullopt;
    }
    std::vector<uint64_t> result;
    result.reserve(refs);
    for (uint64_t i = 0; i < refs; ++i) {
      const uint64_t ref = readBigEndian(bytes_.subspan(position + i * refSize_, refSize_));
      if (ref >= count_) return std::nullopt;
      result.push_back(ref);
    }
    return result;
  }

 private:
  explicit BinaryPlistTable(std::span<const uint8_t> bytes) : bytes_(bytes) {}

  std::span<const uint8_t> bytes_;
  uint8_t offsetSize_ = 0;
  uint8_t refSize_ = 0;
  uint64_t count_ = 0;
  uint64_t top_ = 0;
  uint64_t tableOffset_ = 0;
  uint64_t objectsEnd_ = 0;
};

RefPtr<NSObject> objectFromNode(plist_t node, int depthLeft) {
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
      return NSData::create(bytes, bytes ? length : 0);
    }
    case PLIST_DATE: {
      int32_t seconds = 0;
      int32_t microseconds = 0;
      plist_get_date_val(node, &seconds, &microseconds);
      return NSDate::dateWithTimeIntervalSince1970(kPlistEpochSince1970 + seconds + microseconds / 1e6);
    }
    case PLIST_ARRAY: {
      std::vector<Ref<NSObject>> members;
      const uint32_t count = plist_array_get_size(node);
      for (uint32_t i = 0; i < count; ++i) {
        auto member = objectFromNode(plist_array_get_item(node, i), depthLeft - 1);
        if (!member) return nullptr;
        members.push_back(Ref<NSObject>::adopt(std::move(member)));
      }
      return NSArray::create(std::move(members));
    }
    case PLIST_DICT: {
      std::vector<NSDictionary::Entry> entries;
      plist_dict_iter iterator = nullptr;
      plist_dict_new_iter(node, &iterator);
      bool complete = true;
      while (iterator) {
        char* key = nullptr;
        plist_t value = nullptr;
        plist_dict_next_item(node, iterator, &key, &value);
        if (!key) break;
        auto keyText = NSString::fromUTF8(key);
        std::free(key);
        auto object = value ? objectFromNode(value, depthLeft - 1) : nullptr;
        if (!keyText || !object) {
          complete = false;
          break;
        }
        entries.emplace_back(Ref<NSObject>::adopt(std::move(keyText)), Ref<NSObject>::adopt(std::move(object)));
      }
      std::free(iterator);
      if (!complete) return nullptr;
      return NSDictionary::create(std::move(entries));
    }
    default:
      return nullptr;  // keys outside dictionaries, UIDs
  }
}

NEPlist nodeFromObject(const NSObject& object, int depthLeft) {
  if (depthLeft <= 0) return nullptr;
  if (const auto* text = dynamic_cast<const NSString*>(&object)) {
    const std::string utf8 = text->UTF8String();
    if (utf8.find('\0') != std::string::npos) return nullptr;  // libplist strings end at a zero byte
    return NEPlist(plist_new_string(utf8.c_str()));
  }
  if (const auto* number = dynamic_cast<const NSNumber*>(&object)) {
    if (number->isBoolean()) return NEPlist(plist_new_bool(number->boolValue()));
    if (number->isFloatingPoint()) return NEPlist(plist_new_real(number->doubleValue()));
    if (const auto* value = std::get_if<uint64_t>(&number->value())) {
      if (*value > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) return nullptr;
    }
    return NEPlist(plist_new_uint(static_cast<uint64_t>(number->longLongValue())));
  }
  if (const auto* data = dynamic_cast<const NSData*>(&object)) {
    return NEPlist(plist_new_data(reinterpret_cast<const char*>(data->bytes()), data->length()));
  }
  if (const auto* date = dynamic_cast<const NSDate*>(&object)) {
    const double since = date->timeIntervalSince1970() - kPlistEpochSince1970;
    if (!std::isfinite(since) || std::fabs(since) > std::numeric_limits<int32_t>::max()) return nullptr;
    const double seconds = std::floor(since);
    return NEPlist(plist_new_date(static_cast<int32_t>(seconds), static_cast<int32_t>((since - seconds) * 1e6)));
  }
  if (const auto* array = dynamic_cast<const NSArray*>(&object)) {
    NEPlist node(plist_new_array());
    for (const auto& member : *array) {
      NEPlist item = nodeFromObject(*member, depthLeft - 1);
      if (!item) return nullptr;
      plist_array_append_item(node.get(), item.release());
    }
    return node;
  }
  if (const auto* dictionary = dynamic_cast<const NSDictionary*>(&object)) {
    NEPlist node(plist_new_dict());
    for (const auto& [key, value] : *dictionary) {
      const auto* keyText = dynamic_cast<const NSString*>(key.get());
      if (!keyText) return nullptr;
      const std::string utf8 = keyText->UTF8String();
      if (utf8.find('\0') != std::string::npos) return nullptr;
      NEPlist item = nodeFromObject(*value, depthLeft - 1);
      if (!item) return nullptr;
      plist_dict_set_item(node.get(), utf8.c_str(), item.release());
    }
    return node;
  }
  return nullptr;
}

}  // namespace

std::optional<NEBinaryPlistShape> NEBinaryPlistShapeOf(std::span<const uint8_t> bytes) {
  auto table = BinaryPlistTable::read(bytes);
  if (!table) return std::nullopt;

  // Depth-first over the object graph with an explicit stack. shapes[i] is
  // known once its depth is above 0; depth -1 marks an object on the stack,
  // so meeting it again means a cycle.
  constexpr uint64_t kSaturated = kNEPlistMaxNodes + 1;
  std::vector<NEBinaryPlistShape> shapes(table->count());
  struct Frame {
    uint64_t index;
    std::vector<uint64_t> children;
    std::size_t next = 0;
    NEBinaryPlistShape sum{0, 1};  // the deepest child, and this object plus its expanded children
  };
  std::vector<Frame> stack;
  auto enter = [&](uint64_t index) -> bool {
    auto children = table->children(index);
    if (!children) return false;
    shapes[index].depth = -1;
    stack.push_back(Frame{index, std::move(*children)});
    return true;
  };
  auto addChild = [&](Frame& frame, const NEBinaryPlistShape& child) {
    frame.sum.depth = std::max(frame.sum.depth, child.depth);
    frame.sum.nodes = std::min(kSaturated, frame.sum.nodes + child.nodes);
  };
  if (!enter(table->top())) return std::nullopt;
  while (!stack.empty()) {
    Frame& frame = stack.back();
    if (frame.next < frame.children.size()) {
      const uint64_t child = frame.children[frame.next++];
      if (shapes[child].depth == -1) return std::nullopt;
      if (shapes[child].depth > 0) {
        addChild(frame, shapes[child]);
      } else if (!enter(child)) {
        return std::nullopt;
      }
      continue;
    }
    NEBinaryPlistShape& done = shapes[frame.index];
    done = NEBinaryPlistShape{frame.sum.depth + 1, frame.sum.nodes};
    stack.pop_back();
    if (!stack.empty()) addChild(stack.back(), done);
  }
  return shapes[table->top()];
}

NEPlist NEPlistFromBinary(std::span<const uint8_t> bytes) {
  auto shape = NEBinaryPlistShapeOf(bytes);
  if (!shape || shape->depth > kNEPlistMaxDepth || shape->nodes > kNEPlistMaxNodes ||
      bytes.size() > std::numeric_limits<uint32_t>::max()) {
    return nullptr;
  }
  plist_t root = nullptr;
  plist_from_bin(reinterpret_cast<const char*>(bytes.data()), static_cast<uint32_t>(bytes.size()), &root);
  return NEPlist(root);
}

std::vector<uint8_t> NEPlistToBinary(plist_t node) {
  char* bytes = nullptr;
  uint32_t length = 0;
  plist_to_bin(node, &bytes, &length);
  std::vector<uint8_t> result(bytes, bytes + (bytes ? length : 0));
  plist_to_bin_free(bytes);
  return result;
}

RefPtr<NSObject> NEObjectFromPlist(plist_t node) {
  if (!node) return nullptr;
  return objectFromNode(node, kNEPlistMaxDepth);
}

NEPlist NEPlistFromObject(const NSObject& object, int maxDepth) { return nodeFromObject(object, maxDepth); }
