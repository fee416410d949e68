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

// The folder that holds `path`, for the temporary file beside it.
std::string folderOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

// "<folder>/.tmp-<16 hex digits>": the same length whatever the file's own
// name, so a file whose name is as long as the file system allows can still
// be written beside.
std::string randomSiblingPath(const std::string& folder) {
  uint64_t random = 0;
  if (::getrandom(&random, sizeof random, 0) != sizeof random) return {};
  char name[32];
  std::snprintf(name, sizeof name, "/.tmp-%016llx", static_cast<unsigned long long>(random));
  return folder + name;
}

// An unnamed file in the folder (O_TMPFILE): until it is linked in it has
// no name, so a process killed while writing it leaves nothing behind.
// Invalid when the file system cannot make one.
UniqueFd createUnnamed(const std::string& folder) {
  return UniqueFd(::open(folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666));
}

// Gives the unnamed file a free name in its folder. AT_EMPTY_PATH needs a
// privilege that an ordinary user lacks; /proc/self/fd works for everyone
// where /proc is mounted.
bool linkUnnamed(int fd, const std::string& folder, std::string& siblingPath) {
  const std::string procPath = "/proc/self/fd/" + std::to_string(fd);
  for (int attempt = 0; attempt < 16; ++attempt) {
    siblingPath = randomSiblingPath(folder);
    if (siblingPath.empty()) return false;
    if (::linkat(fd, "", AT_FDCWD, siblingPath.c_str(), AT_EMPTY_PATH) == 0) return true;
    if (errno == EEXIST) continue;
    if (::linkat(AT_FDCWD, procPath.c_str(), AT_FDCWD, siblingPath.c_str(), AT_SYMLINK_FOLLOW) == 0) return true;
    if (errno != EEXIST) return false;
  }
  return false;
}

// A new named file beside the path, made with O_EXCL so that nothing
// already there, a symbolic link included, is opened: for file systems
// without unnamed files.
UniqueFd createNamedSibling(const std::string& folder, std::string& siblingPath) {
  for (int attempt = 0; attempt < 16; ++attempt) {
    siblingPath = randomSiblingPath(folder);
    if (siblingPath.empty()) return UniqueFd();
    UniqueFd fd(::open(siblingPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
    if (fd || errno != EEXIST) return fd;
  }
  return UniqueFd();
}

bool writeAndSync(int fd, const uint8_t* bytes, std::size_t length) {
  return writeAll(fd, bytes, length) && ::fsync(fd) == 0;
}

bool renameOver(const std::string& siblingPath, const std::string& path) {
  if (::rename(siblingPath.c_str(), path.c_str()) == 0) return true;
  ::unlink(siblingPath.c_str());
  return false;
}

// The bytes go to an unnamed file, which is linked in under a temporary
// name only once it is complete and synchronised, and then renamed over the
// path. Where the file system has no unnamed files, or one cannot be linked
// in, a named temporary file takes its place from the start.
bool writeAtomically(const std::string& path, const uint8_t* bytes, std::size_t length) {
  const std::string folder = folderOf(path);
  std::string siblingPath;
  if (UniqueFd unnamed = createUnnamed(folder)) {
    if (!writeAndSync(unnamed.get(), bytes, length)) return false;
    if (linkUnnamed(unnamed.get(), folder, siblingPath)) return renameOver(siblingPath, path);
  }
  UniqueFd named = createNamedSibling(folder, siblingPath);
  if (!named) return false;
  if (!writeAndSync(named.get(), bytes, length)) {
    ::unlink(siblingPath.c_str());
    return false;
  }
  named.reset();
  return renameOver(siblingPath, path);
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
