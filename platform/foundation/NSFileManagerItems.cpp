// The file manager's folder, removal and attribute operations.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <limits>
#include <optional>
#include <string>
#include <system_error>

#include "foundation/NSDate.h"
#include "foundation/NSDictionary.h"
#include "foundation/NSError.h"
#include "foundation/NSErrorDomain.h"
#include "foundation/NSFileManager.h"
#include "foundation/NSNumber.h"
#include "foundation/NSString.h"

const Ref<NSString>& NSFileModificationDate = NSStringConstant("NSFileModificationDate");
const Ref<NSString>& NSFilePosixPermissions = NSStringConstant("NSFilePosixPermissions");
const Ref<NSString>& NSFileSize = NSStringConstant("NSFileSize");
const Ref<NSString>& NSFileType = NSStringConstant("NSFileType");
const Ref<NSString>& NSFileTypeDirectory = NSStringConstant("NSFileTypeDirectory");
const Ref<NSString>& NSFileTypeRegular = NSStringConstant("NSFileTypeRegular");
const Ref<NSString>& NSFileTypeSymbolicLink = NSStringConstant("NSFileTypeSymbolicLink");
const Ref<NSString>& NSFileTypeUnknown = NSStringConstant("NSFileTypeUnknown");
const Ref<NSString>& NSFilePathErrorKey = NSStringConstant("NSFilePath");

namespace {

enum class Access { kRead, kWrite };

int64_t cocoaCode(int error, Access access) {
  const bool reading = access == Access::kRead;
  switch (error) {
    case ENOENT:
    case ENOTDIR:
      return reading ? NSFileReadNoSuchFileError : NSFileNoSuchFileError;
    case EACCES:
    case EPERM:
      return reading ? NSFileReadNoPermissionError : NSFileWriteNoPermissionError;
    case EEXIST:
    case ENOTEMPTY:
      return NSFileWriteFileExistsError;
    case ENAMETOOLONG:
      return NSFileWriteInvalidFileNameError;
    case ENOSPC:
    case EDQUOT:
      return NSFileWriteOutOfSpaceError;
    case EROFS:
      return NSFileWriteVolumeReadOnlyError;
    default:
      return reading ? NSFileReadUnknownError : NSFileWriteUnknownError;
  }
}

// "Could not remove “/path”: No such file or directory"
void setFileError(RefPtr<NSError>* error, int code, std::string_view doing, const NSString& path, Access access) {
  if (!error) return;
  const char* reason = std::strerror(code);
  Ref<NSError> underlying = NSError::errorWithMessage(NSPOSIXErrorDomain, code, reason);
  const std::string message = "Could not " + std::string(doing) + " \u201c" + path.UTF8String() + "\u201d: " + reason;
  *error = NSError::errorWithDomain(NSCocoaErrorDomain, cocoaCode(code, access),
                                    NSDictionary::create({
                                        {NSLocalizedDescriptionKey, NSString::fromUTF8Lossy(message)},
                                        {NSFilePathErrorKey, NSString::create(path.units())},
                                        {NSUnderlyingErrorKey, underlying},
                                    }));
}

// A new folder with the permissions asked for (set after mkdir, which the
// umask reduces), or the default ones. False with errno set when it cannot
// be made, EEXIST when something is at the path.
bool makeFolder(const std::string& folder, std::optional<mode_t> permissions) {
  if (::mkdir(folder.c_str(), permissions.value_or(0777)) != 0) return false;
  if (permissions && ::chmod(folder.c_str(), *permissions) != 0) {
    const int failure = errno;
    ::rmdir(folder.c_str());
    errno = failure;
    return false;
  }
  return true;
}

// Seconds since 1970 as a time_t and nanoseconds; nothing for a value
// that time_t cannot hold (or that is no number).
std::optional<struct timespec> timespecFromSeconds(double seconds) {
  // 2^63 is exact as a double; every double below it fits an int64_t.
  constexpr double kLimit = 9223372036854775808.0;
  const double whole = std::floor(seconds);
  if (!(whole >= -kLimit && whole < kLimit)) return std::nullopt;  // NaN too
  struct timespec time = {static_cast<time_t>(whole), std::lround((seconds - whole) * 1e9)};
  if (time.tv_nsec >= 1000000000L) {
    if (time.tv_sec == std::numeric_limits<time_t>::max()) return std::nullopt;
    time.tv_sec += 1;
    time.tv_nsec -= 1000000000L;
  }
  return time;
}

bool setModified(const std::string& file, const struct timespec& modified) {
  const struct timespec times[2] = {{0, UTIME_OMIT}, modified};  // access time unchanged
  return ::utimensat(AT_FDCWD, file.c_str(), times, 0) == 0;
}

Ref<NSString> fileType(mode_t mode) {
  if (S_ISDIR(mode)) return NSFileTypeDirectory;
  if (S_ISREG(mode)) return NSFileTypeRegular;
  if (S_ISLNK(mode)) return NSFileTypeSymbolicLink;
  return NSFileTypeUnknown;
}

}  // namespace

bool NSFileManager::fileExistsAtPath(const NSString& path, bool* isDirectory) const {
  struct stat status {};
  if (::stat(path.UTF8String().c_str(), &status) != 0) return false;
  if (isDirectory) *isDirectory = S_ISDIR(status.st_mode);
  return true;
}

bool NSFileManager::removeItemAtPath(const NSString& path, RefPtr<NSError>* error) const {
  const std::filesystem::path file(path.UTF8String());
  struct stat status {};
  if (::lstat(file.c_str(), &status) != 0) {
    setFileError(error, errno, "remove", path, Access::kWrite);
    return false;
  }
  // remove_all removes a link itself and never follows one.
  std::error_code failure;
  std::filesystem::remove_all(file, failure);
  if (failure) {
    setFileError(error, failure.value(), "remove", path, Access::kWrite);
    return false;
  }
  return true;
}

bool NSFileManager::createDirectoryAtPath(const NSString& path, bool withIntermediateDirectories,
                                          const NSDictionary* attributes, RefPtr<NSError>* error) const {
  std::optional<mode_t> permissions;
  if (auto asked = attributes ? dynamicRefCast<NSNumber>(attributes->objectForKey(*NSFilePosixPermissions)) : nullptr) {
    permissions = static_cast<mode_t>(asked->unsignedLongLongValue() & 07777);
  }
  const std::string folder = path.UTF8String();
  if (!withIntermediateDirectories) {
    if (makeFolder(folder, permissions)) return true;
    setFileError(error, errno, "create the folder", path, Access::kWrite);
    return false;
  }
  // Each missing folder from the top down; "a//b" and a trailing "/" name
  // no folder of their own.
  for (std::size_t end = folder.find('/', 1);; end = folder.find('/', end + 1)) {
    const std::string part = folder.substr(0, end);
    const bool last = end == std::string::npos;
    if (!part.empty() && part.back() != '/' && !makeFolder(part, permissions) && errno != EEXIST) {
      setFileError(error, errno, "create the folder", path, Access::kWrite);
      return false;
    }
    if (last) break;
  }
  struct stat status {};
  if (::stat(folder.c_str(), &status) == 0 && S_ISDIR(status.st_mode)) return true;
  // Something other than a folder in the way is reported as there already.
  setFileError(error, EEXIST, "create the folder", path, Access::kWrite);
  return false;
}

RefPtr<NSDictionary> NSFileManager::attributesOfItemAtPath(const NSString& path, RefPtr<NSError>* error) const {
  struct stat status {};
  if (::stat(path.UTF8String().c_str(), &status) != 0) {
    setFileError(error, errno, "read the attributes of", path, Access::kRead);
    return nullptr;
  }
  const double modified = static_cast<double>(status.st_mtim.tv_sec) + static_cast<double>(status.st_mtim.tv_nsec) / 1e9;
  return NSDictionary::create({
      {NSFileModificationDate, NSDate::dateWithTimeIntervalSince1970(modified)},
      {NSFileSize, NSNumber::numberWithUnsignedLongLong(static_cast<uint64_t>(status.st_size))},
      {NSFilePosixPermissions, NSNumber::numberWithUnsignedLongLong(status.st_mode & 07777)},
      {NSFileType, fileType(status.st_mode)},
  });
}

bool NSFileManager::setAttributes(const NSDictionary& attributes, const NSString& path, RefPtr<NSError>* error) const {
  auto date = dynamicRefCast<NSDate>(attributes.objectForKey(*NSFileModificationDate));
  if (!date) return true;
  const std::optional<struct timespec> modified = timespecFromSeconds(date->timeIntervalSince1970());
  if (!modified) {
    setFileError(error, EOVERFLOW, "set the modification date of", path, Access::kWrite);
    return false;
  }
  const std::string file = path.UTF8String();
  struct stat before {};
  if (::stat(file.c_str(), &before) != 0 || !setModified(file, *modified)) {
    setFileError(error, errno, "set the modification date of", path, Access::kWrite);
    return false;
  }
  // The kernel quietly clamps a date to the range the file system holds
  // (ext4 ends in 2446); such a date was not set, and the old one goes back.
  // Leeway for file systems that keep dates in steps of two seconds.
  struct stat after {};
  if (::stat(file.c_str(), &after) == 0 && std::llabs(after.st_mtim.tv_sec - modified->tv_sec) > 2) {
    setModified(file, before.st_mtim);
    setFileError(error, EOVERFLOW, "set the modification date of", path, Access::kWrite);
    return false;
  }
  return true;
}
