/*
 * Supplies the shared file manager, its existence check and exclusive file creation.
 * createFileAtPath opens the file with O_EXCL and O_NOFOLLOW, then writes the contents in a loop
 * until every byte is out.
 */
#include "foundation/NSFileManager.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "base/NoDestructor.h"
#include "base/UniqueFd.h"
#include "foundation/NSData.h"
#include "foundation/NSString.h"

Ref<NSFileManager> NSFileManager::defaultManager() {
  // Built once, thread-safely, on the first call; every caller gets the same instance.
  static const NoDestructor<Ref<NSFileManager>> manager(makeRef<NSFileManager>(CreateKey()));
  return *manager;
}

bool NSFileManager::fileExistsAtPath(const NSString& path) const {
  struct stat status {};
  return ::stat(path.UTF8String().c_str(), &status) == 0;
}

bool NSFileManager::createFileAtPath(const NSString& path, const NSData* contents) const {
  // O_EXCL with O_CREAT fails on any existing entry, a dangling link too.
  UniqueFd fd(::open(path.UTF8String().c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
  if (!fd) return false;
  if (!contents) return true;
  const uint8_t* bytes = contents->bytes();
  std::size_t left = contents->length();
  while (left > 0) {
    const ssize_t written = ::write(fd.get(), bytes, left);
    if (written < 0 && errno == EINTR) continue;
    // A write that returns zero bytes counts as failure, so the loop cannot spin without progress.
    if (written <= 0) return false;
    bytes += written;
    left -= static_cast<std::size_t>(written);
  }
  return true;
}
