/*
 * Implements byte buffers that either own a vector or borrow outside memory, which an optional
 * deallocator releases when the object is destroyed. Every create overload copies the bytes into a
 * vector; only dataWithBytesNoCopy borrows. Equality, hashing and description read through bytes_
 * and length_, so both kinds behave alike. The owning constructor and each NSMutableData change
 * call adoptStorage after touching the vector, so the pointer and length follow it.
 */
#include "foundation/NSData.h"

#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "foundation/NSString.h"

NSData::NSData(CreateKey key, std::vector<uint8_t> bytes) : NSObject(key), storage_(std::move(bytes)) {
  adoptStorage();
}

NSData::NSData(CreateKey key, const uint8_t* bytes, std::size_t length, Deallocator deallocator)
    : NSObject(key), bytes_(bytes), length_(length), deallocator_(std::move(deallocator)) {}

NSData::~NSData() {
  // Only borrowed data is given a deallocator; owned data has none, and its vector frees itself.
  if (deallocator_) deallocator_(bytes_, length_);
}

Ref<NSData> NSData::create(std::vector<uint8_t> bytes) { return makeRef<NSData>(CreateKey(), std::move(bytes)); }

Ref<NSData> NSData::create(std::span<const uint8_t> bytes) {
  return create(std::vector<uint8_t>(bytes.begin(), bytes.end()));
}

Ref<NSData> NSData::create(const void* bytes, std::size_t length) {
  const auto* begin = static_cast<const uint8_t*>(bytes);
  return create(std::vector<uint8_t>(begin, begin + length));
}

Ref<NSData> NSData::create(std::string_view bytes) { return create(bytes.data(), bytes.size()); }

Ref<NSData> NSData::dataWithBytesNoCopy(const void* bytes, std::size_t length, bool freeWhenDone) {
  Deallocator deallocator;
  if (freeWhenDone) {
    // With freeWhenDone the bytes must come from malloc, since std::free releases them; otherwise
    // the caller must keep them alive for as long as the object lives.
    deallocator = [](const uint8_t* memory, std::size_t) { std::free(const_cast<uint8_t*>(memory)); };
  }
  return makeRef<NSData>(CreateKey(), static_cast<const uint8_t*>(bytes), length, std::move(deallocator));
}

bool NSData::isEqualToData(const NSData& other) const {
  // The length check comes first, and memcmp is skipped for empty data, whose pointers may be
  // null.
  return length_ == other.length_ && (length_ == 0 || std::memcmp(bytes_, other.bytes_, length_) == 0);
}

RefPtr<NSString> NSData::description() const {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string text = "{length = " + std::to_string(length_) + ", bytes = 0x";
  // Each byte becomes two lowercase hex digits, so the bytes 0x0A 0xFF print as {length = 2, bytes
  // = 0x0aff}.
  for (uint8_t byte : span()) {
    text += kHex[byte >> 4];
    text += kHex[byte & 0xF];
  }
  text += "}";
  return NSString::fromUTF8Lossy(text);
}

bool NSData::isEqual(const NSObject& other) const {
  // Any NSData, mutable or not, compares equal to another by content alone.
  const auto* data = dynamic_cast<const NSData*>(&other);
  return data && isEqualToData(*data);
}

std::size_t NSData::hash() const {
  // Like the platform: the length and the first bytes, so hashing stays cheap
  // for large data.
  return std::hash<std::string_view>()(stringView().substr(0, 80)) ^ length_;
}

Ref<NSMutableData> NSMutableData::create(std::vector<uint8_t> bytes) {
  return makeRef<NSMutableData>(CreateKey(), std::move(bytes));
}

Ref<NSMutableData> NSMutableData::dataWithLength(std::size_t length) {
  return create(std::vector<uint8_t>(length, 0));
}

void NSMutableData::appendBytes(const void* bytes, std::size_t length) {
  // The bytes may point into this buffer, which the insertion can move.
  const auto* begin = static_cast<const uint8_t*>(bytes);
  std::vector<uint8_t> copy(begin, begin + length);
  storage_.insert(storage_.end(), copy.begin(), copy.end());
  adoptStorage();
}

void NSMutableData::setLength(std::size_t length) {
  // Growing fills the new bytes with zeros; shrinking drops the tail.
  storage_.resize(length, 0);
  adoptStorage();
}
