// Bytes. `NSData` is immutable and either owns its bytes or, made with
// `dataWithBytesNoCopy`, refers to memory that stays the caller's;
// `NSMutableData` owns a growable buffer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string_view>
#include <vector>

#include "foundation/NSObject.h"

class NSString;

class NSData : public NSObject {
  NS_OBJECT_CLASS(NSData, NSObject)

 public:
  using Deallocator = std::function<void(const uint8_t* bytes, std::size_t length)>;

  NSData(CreateKey key, std::vector<uint8_t> bytes);
  NSData(CreateKey key, const uint8_t* bytes, std::size_t length, Deallocator deallocator);
  ~NSData() override;

  static Ref<NSData> create() { return create(std::vector<uint8_t>()); }
  static Ref<NSData> create(std::vector<uint8_t> bytes);
  static Ref<NSData> create(std::span<const uint8_t> bytes);
  static Ref<NSData> create(const void* bytes, std::size_t length);
  static Ref<NSData> create(std::string_view bytes);
  // Refers to the caller's bytes without copying them. With freeWhenDone the
  // bytes are released with free() when the object ends; otherwise they must
  // outlive the object.
  static Ref<NSData> dataWithBytesNoCopy(const void* bytes, std::size_t length, bool freeWhenDone);

  const uint8_t* bytes() const { return bytes_; }
  std::size_t length() const { return length_; }
  std::span<const uint8_t> span() const { return {bytes_, length_}; }
  std::string_view stringView() const { return {reinterpret_cast<const char*>(bytes_), length_}; }

  bool isEqualToData(const NSData& other) const;

  // Files (NSDataFile.cpp). The whole contents of a regular file, as long
  // as it was when opened; a file that reports no size (a kernel file under
  // /proc or /sys) is read to its end, up to 8 MiB. Null when it cannot be
  // opened or read, is no regular file (a FIFO, a device, a folder), holds
  // more than that bound although it reports no size, or does not fit in
  // memory. The open never waits and nothing is thrown.
  static RefPtr<NSData> dataWithContentsOfFile(const NSString& path);
  // Writes the bytes to the file, replacing it. Atomically: into a new,
  // unnamed file in the same folder, synchronised to storage, then linked in
  // under a temporary name of fixed length (".tmp-" and 16 hex digits) and
  // renamed over the path, so the path shows the old bytes or the new ones,
  // never a part. A new file gets `permissions` less the umask; a regular
  // file being replaced keeps its own permissions. False when the bytes
  // could not be written; the path is then as it was.
  bool writeToFile(const NSString& path, bool atomically, unsigned permissions = 0666) const;
  // An atomic write that is killed leaves nothing behind, except when the
  // kill falls between linking its temporary file in and renaming it (or,
  // on a file system without unnamed files, anywhere in the write). This
  // removes such files from the folder: those named as a temporary file is
  // that no running write holds.
  static void removeAbandonedTemporaryFiles(const NSString& folder);
  // Whether a file name has the form of an atomic write's temporary file.
  static bool isAtomicWriteTemporaryName(std::u16string_view name);
  RefPtr<NSString> description() const override;  // "{length = N, bytes = 0x...}"
  bool isEqual(const NSObject& other) const override;
  std::size_t hash() const override;

 protected:
  // For NSMutableData: the buffer moved or changed size.
  void adoptStorage() {
    bytes_ = storage_.data();
    length_ = storage_.size();
  }
  std::vector<uint8_t> storage_;

 private:
  const uint8_t* bytes_ = nullptr;
  std::size_t length_ = 0;
  Deallocator deallocator_;
};

class NSMutableData final : public NSData {
  NS_OBJECT_CLASS(NSMutableData, NSData)

 public:
  NSMutableData(CreateKey key, std::vector<uint8_t> bytes) : NSData(key, std::move(bytes)) {}

  static Ref<NSMutableData> create() { return create(std::vector<uint8_t>()); }
  static Ref<NSMutableData> create(std::vector<uint8_t> bytes);
  // A zero-filled buffer of the given length.
  static Ref<NSMutableData> dataWithLength(std::size_t length);

  uint8_t* mutableBytes() { return storage_.data(); }
  void appendBytes(const void* bytes, std::size_t length);
  void appendData(const NSData& data) { appendBytes(data.bytes(), data.length()); }
  void setLength(std::size_t length);
};
