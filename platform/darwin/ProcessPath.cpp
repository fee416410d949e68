#include "darwin/ProcessPath.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

int proc_pidpath(int pid, void* buffer, uint32_t bufferSize) {
  if (pid <= 0) {
    errno = ESRCH;
    return 0;
  }
  if (!buffer || bufferSize == 0) {
    errno = EINVAL;
    return 0;
  }
  const std::string link = "/proc/" + std::to_string(pid) + "/exe";
  char* out = static_cast<char*>(buffer);
  // readlink does not terminate and truncates silently: a result that fills
  // the whole buffer may have been cut.
  ssize_t length = ::readlink(link.c_str(), out, bufferSize);
  if (length < 0) {
    if (errno == ENOENT) errno = ESRCH;
    return 0;
  }
  if (static_cast<uint32_t>(length) >= bufferSize) {
    errno = ENAMETOOLONG;
    return 0;
  }
  out[length] = '\0';
  return static_cast<int>(length);
}
