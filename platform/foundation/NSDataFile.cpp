// NSData's file reading and writing.
#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>
#include <vector>

#include "base/UniqueFd.h"
#include "foundation/NSData.h"
#include "foundation/NSString.h"

namespace {

bool writeAll(int fd, const uint8_t* bytes, std::size_t length) {
  while (length > 0) {
    const ssize_t written = ::write(fd, bytes, length);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return false;
    bytes += written;
    length -= static_cast<std::size_t>(written);
  }
  return true;
}

// A new file beside `path` ("<path>.tmp-<random>"), made with O_EXCL so that
// nothing already there, a symbolic link included, is opened.
UniqueFd createSibling(const std::string& path, std::string& siblingPath) {
  for (int attempt = 0; attempt < 16; ++attempt) {
    uint64_t random = 0;
    if (::getrandom(&random, sizeof random, 0) != sizeof random) return UniqueFd();
    char suffix[32];
    std::snprintf(suffix, sizeof suffix, ".tmp-%016llx", static_cast<unsigned long long>(random));
    siblingPath = path + suffix;
    UniqueFd fd(::open(siblingPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
    if (fd || errno != EEXIST) return fd;
  }
  return UniqueFd();
}

bool writeAtomically(const std::string& path, const uint8_t* bytes, std::size_t length) {
  std::string siblingPath;
  UniqueFd fd = createSibling(path, siblingPath);
  if (!fd) return false;
  const bool written = writeAll(fd.get(), bytes, length) && ::fsync(fd.get()) == 0;
  fd.reset();
  if (!written || ::rename(siblingPath.c_str(), path.c_str()) != 0) {
    ::unlink(siblingPath.c_str());
    return false;
  }
  return true;
}

}  // namespace

RefPtr<NSData> NSData::dataWithContentsOfFile(const NSString& path) {
  UniqueFd fd(::open(path.UTF8String().c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return nullptr;
  struct stat status {};
  if (::fstat(fd.get(), &status) != 0 || S_ISDIR(status.st_mode)) return nullptr;
  std::vector<uint8_t> bytes;
  bytes.reserve(S_ISREG(status.st_mode) ? static_cast<std::size_t>(status.st_size) : 0);
  uint8_t buffer[65536];
  for (;;) {
    const ssize_t count = ::read(fd.get(), buffer, sizeof buffer);
    if (count < 0 && errno == EINTR) continue;
    if (count < 0) return nullptr;
    if (count == 0) break;
    bytes.insert(bytes.end(), buffer, buffer + count);
  }
  return create(std::move(bytes));
}

bool NSData::writeToFile(const NSString& path, bool atomically) const {
  const std::string file = path.UTF8String();
  if (atomically) return writeAtomically(file, bytes(), length());
  UniqueFd fd(::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
  return fd && writeAll(fd.get(), bytes(), length());
}
