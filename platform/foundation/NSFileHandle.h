// A file handle open for writing, over one descriptor it owns.
//
// The platform reports a failed write or synchronisation by raising an
// exception; here every operation returns its failure as a value (the
// system call that failed and its errno), and nothing throws.
//
// This process runs as root and writes into shared folders such as /tmp, so
// a handle is only ever opened on a regular file reached without following
// a symbolic link at the path; its descriptor is closed on exec.
#pragma once

#include <cstdint>

#include "base/Result.h"
#include "base/UniqueFd.h"
#include "foundation/NSObject.h"

class NSData;
class NSString;

class NSFileHandle final : public NSObject {
  NS_OBJECT_CLASS(NSFileHandle, NSObject)

 public:
  NSFileHandle(CreateKey key, UniqueFd fd) : NSObject(key), fd_(std::move(fd)) {}

  // Opens the path for writing, positioned at its start, neither truncating
  // nor appending. Null when the path cannot be opened, is a symbolic link,
  // or is anything but a regular file (a folder, a FIFO, a device).
  static RefPtr<NSFileHandle> fileHandleForWritingAtPath(const NSString& path);

  // -1 once closed.
  int fileDescriptor() const { return fd_.get(); }

  // Moves the position to the end of the file and returns it.
  Result<uint64_t> seekToEndOfFile();
  // Writes all the bytes at the current position, or fails; on a failure
  // part of the bytes may have been written.
  Status writeData(const NSData& data);
  // Flushes the file's data and metadata to storage (fsync).
  Status synchronizeFile();
  // Closes the descriptor; later operations fail with EBADF.
  void closeFile() { fd_.reset(); }

 private:
  UniqueFd fd_;
};
