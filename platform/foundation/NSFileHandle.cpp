#include "foundation/NSFileHandle.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "foundation/NSData.h"
#include "foundation/NSString.h"

RefPtr<NSFileHandle> NSFileHandle::fileHandleForWritingAtPath(const NSString& path) {
  // O_NONBLOCK keeps the open of a FIFO from waiting for a reader; the type
  // check below refuses it anyway, and on a regular file the flag does
  // nothing.
  UniqueFd fd(::open(path.UTF8String().c_str(), O_WRONLY | O_NOFOLLOW | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
  if (!fd) return nullptr;
  struct stat status {};
  if (::fstat(fd.get(), &status) != 0 || !S_ISREG(status.st_mode)) return nullptr;
  return makeRef<NSFileHandle>(CreateKey(), std::move(fd));
}

Result<uint64_t> NSFileHandle::seekToEndOfFile() {
  const off_t end = ::lseek(fd_.get(), 0, SEEK_END);
  if (end < 0) return ErrnoError::fromErrno("lseek");
  return static_cast<uint64_t>(end);
}

Status NSFileHandle::writeData(const NSData& data) {
  const uint8_t* bytes = data.bytes();
  std::size_t left = data.length();
  while (left > 0) {
    const ssize_t written = ::write(fd_.get(), bytes, left);
    if (written < 0) {
      if (errno == EINTR) continue;
      return ErrnoError::fromErrno("write");
    }
    bytes += written;
    left -= static_cast<std::size_t>(written);
  }
  return Ok{};
}

Status NSFileHandle::synchronizeFile() {
  if (::fsync(fd_.get()) != 0) return ErrnoError::fromErrno("fsync");
  return Ok{};
}
