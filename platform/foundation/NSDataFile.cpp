// NSData's file reading and writing.
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <memory>
#include <new>
#include <stdexcept>
#include <string>
#include <string_view>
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

constexpr std::string_view kTemporaryPrefix = ".tmp-";
constexpr std::size_t kTemporaryDigits = 16;

// "<folder>/.tmp-<16 hex digits>": the same length whatever the file's own
// name, so a file whose name is as long as the file system allows can still
// be written beside.
std::string randomSiblingPath(const std::string& folder) {
  uint64_t random = 0;
  if (::getrandom(&random, sizeof random, 0) != sizeof random) return {};
  char name[32];
  std::snprintf(name, sizeof name, "/%s%016llx", kTemporaryPrefix.data(), static_cast<unsigned long long>(random));
  return folder + name;
}

template <class Char>
bool hasTemporaryForm(std::basic_string_view<Char> name) {
  if (name.size() != kTemporaryPrefix.size() + kTemporaryDigits) return false;
  for (std::size_t i = 0; i < name.size(); ++i) {
    const Char c = name[i];
    const bool fits = i < kTemporaryPrefix.size() ? c == static_cast<Char>(kTemporaryPrefix[i])
                                                   : (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
    if (!fits) return false;
  }
  return true;
}

// A write holds an exclusive lock on its temporary file from before the
// file has a name until it is renamed into place, so the lock tells a
// running write's file from one that a killed process left behind.
bool lockExclusively(int fd, bool wait) {
  while (::flock(fd, LOCK_EX | (wait ? 0 : LOCK_NB)) != 0) {
    if (errno != EINTR) return false;
  }
  return true;
}

// Whether the path still names the regular file open at fd.
bool sameFile(int fd, const std::string& path) {
  struct stat opened {}, named {};
  return ::fstat(fd, &opened) == 0 && S_ISREG(opened.st_mode) && ::lstat(path.c_str(), &named) == 0 &&
         opened.st_dev == named.st_dev && opened.st_ino == named.st_ino;
}

// An unnamed file in the folder (O_TMPFILE): until it is linked in it has
// no name, so a process killed while writing it leaves nothing behind.
// Invalid when the file system cannot make one.
UniqueFd createUnnamed(const std::string& folder, mode_t permissions) {
  return UniqueFd(::open(folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, permissions));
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
// without unnamed files. Between the file's creation and its lock, a
// cleaner may take it for abandoned and remove it; the name is then tried
// again.
UniqueFd createNamedSibling(const std::string& folder, mode_t permissions, std::string& siblingPath) {
  for (int attempt = 0; attempt < 16; ++attempt) {
    siblingPath = randomSiblingPath(folder);
    if (siblingPath.empty()) return UniqueFd();
    UniqueFd fd(::open(siblingPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, permissions));
    if (!fd) {
      if (errno == EEXIST) continue;
      return fd;
    }
    if (!lockExclusively(fd.get(), true)) {
      ::unlink(siblingPath.c_str());
      return UniqueFd();
    }
    if (sameFile(fd.get(), siblingPath)) return fd;
  }
  return UniqueFd();
}

// The new file takes over the permissions of the regular file it replaces,
// so that a user's chmod outlives the next write.
bool keepReplacedPermissions(int fd, const std::string& path) {
  struct stat replaced {};
  if (::lstat(path.c_str(), &replaced) != 0 || !S_ISREG(replaced.st_mode)) return true;
  return ::fchmod(fd, replaced.st_mode & 0777) == 0;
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
bool writeAtomically(const std::string& path, const uint8_t* bytes, std::size_t length, mode_t permissions) {
  const std::string folder = folderOf(path);
  std::string siblingPath;
  if (UniqueFd unnamed = createUnnamed(folder, permissions)) {
    if (!lockExclusively(unnamed.get(), true) || !writeAndSync(unnamed.get(), bytes, length) ||
        !keepReplacedPermissions(unnamed.get(), path)) {
      return false;
    }
    if (linkUnnamed(unnamed.get(), folder, siblingPath)) return renameOver(siblingPath, path);
  }
  UniqueFd named = createNamedSibling(folder, permissions, siblingPath);
  if (!named) return false;
  if (!writeAndSync(named.get(), bytes, length) || !keepReplacedPermissions(named.get(), path)) {
    ::unlink(siblingPath.c_str());
    return false;
  }
  return renameOver(siblingPath, path);
}

// A file that reports no size is read in chunks of this size, and gives
// null when it holds more than the limit.
constexpr std::size_t kUnsizedReadChunk = std::size_t{64} << 10;
constexpr std::size_t kUnsizedReadLimit = std::size_t{8} << 20;

// Reads into `bytes` from its current length up to `limit` bytes or the end
// of the file, whichever comes first; false on a read error.
bool readUpTo(int fd, std::vector<uint8_t>& bytes, std::size_t limit) {
  while (bytes.size() < limit) {
    const std::size_t filled = bytes.size();
    bytes.resize(std::min(limit, std::max(filled * 2, kUnsizedReadChunk)));
    const ssize_t count = ::read(fd, bytes.data() + filled, bytes.size() - filled);
    if (count < 0 && errno == EINTR) {
      bytes.resize(filled);
      continue;
    }
    if (count < 0) return false;
    bytes.resize(filled + static_cast<std::size_t>(count));
    if (count == 0) break;
  }
  return true;
}

}  // namespace

bool NSData::isAtomicWriteTemporaryName(std::u16string_view name) { return hasTemporaryForm(name); }

void NSData::removeAbandonedTemporaryFiles(const NSString& folder) {
  const std::string folderPath = folder.UTF8String();
  const std::unique_ptr<DIR, int (*)(DIR*)> entries(::opendir(folderPath.c_str()), ::closedir);
  if (!entries) return;
  while (const dirent* entry = ::readdir(entries.get())) {
    const std::string_view name = entry->d_name;
    if (!hasTemporaryForm(name)) continue;
    const std::string path = folderPath + "/" + std::string(name);
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    // A lock held means a write is still running; a file renamed into place
    // meanwhile is no longer at the temporary name.
    if (fd && lockExclusively(fd.get(), false) && sameFile(fd.get(), path)) ::unlink(path.c_str());
  }
}

RefPtr<NSData> NSData::dataWithContentsOfFile(const NSString& path) {
  // O_NONBLOCK: opening a FIFO does not wait for a writer (the type check
  // refuses it then); on a regular file the flag changes nothing.
  UniqueFd fd(::open(path.UTF8String().c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (!fd) return nullptr;
  struct stat status {};
  if (::fstat(fd.get(), &status) != 0 || !S_ISREG(status.st_mode)) return nullptr;
  try {
    std::vector<uint8_t> bytes;
    if (status.st_size > 0) {
      // No more than the file held when it was opened: a file that grows
      // meanwhile does not make the read grow with it.
      bytes.reserve(static_cast<std::size_t>(status.st_size));
      if (!readUpTo(fd.get(), bytes, static_cast<std::size_t>(status.st_size))) return nullptr;
    } else {
      // A file that reports no size (a kernel file under /proc or /sys) is
      // read to its end, up to a bound past which it gives null.
      if (!readUpTo(fd.get(), bytes, kUnsizedReadLimit + 1) || bytes.size() > kUnsizedReadLimit) return nullptr;
    }
    return create(std::move(bytes));
  } catch (const std::bad_alloc&) {  // a file larger than the memory the process may have
    return nullptr;
  } catch (const std::length_error&) {
    return nullptr;
  }
}

bool NSData::writeToFile(const NSString& path, bool atomically, unsigned permissions) const {
  const std::string file = path.UTF8String();
  const auto mode = static_cast<mode_t>(permissions & 0777);
  if (atomically) return writeAtomically(file, bytes(), length(), mode);
  UniqueFd fd(::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode));
  return fd && writeAll(fd.get(), bytes(), length());
}
