/*
 * Tests proc_pidpath against /proc. For the test process and an exec'd child it must return the
 * full executable path and its length. For a missing process it must return 0 with errno ESRCH.
 * For a buffer with no room for the terminator it must return 0 with ENAMETOOLONG. ownExecutable
 * supplies the expected path.
 */
#include "darwin/ProcessPath.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <climits>
#include <string>

#include "ChildProcess.h"

namespace {

std::string ownExecutable() {
  char path[PATH_MAX];
  ssize_t length = ::readlink("/proc/self/exe", path, sizeof path);
  // readlink does not add a terminator, so the returned length bounds the string. A failed call
  // yields an empty path.
  return std::string(path, length > 0 ? static_cast<size_t>(length) : 0);
}

TEST(ProcessPath, GivesTheExecutableOfALiveProcess) {
  char buffer[kProcPidPathMaxSize];
  int length = proc_pidpath(::getpid(), buffer, sizeof buffer);
  EXPECT_EQ(std::string(buffer), ownExecutable());
  // The returned length excludes the terminating NUL.
  EXPECT_EQ(length, static_cast<int>(ownExecutable().size()));

  char* const argv[] = {const_cast<char*>("sleep"), const_cast<char*>("30"), nullptr};
  ChildProcess child = ChildProcess::exec("/bin/sleep", argv);
  // The child becomes /bin/sleep once its exec is done.
  char resolved[PATH_MAX];
  // The expected path is /bin/sleep with every symlink resolved, since that is the form compared
  // against.
  ASSERT_NE(::realpath("/bin/sleep", resolved), nullptr);
  std::string path;
  // Retries up to 200 times, 5 ms apart. Until its exec is done, the child still reports the test
  // binary's path.
  for (int attempt = 0; attempt < 200 && path != resolved; ++attempt) {
    if (proc_pidpath(child.pid(), buffer, sizeof buffer) > 0) path = buffer;
    ::usleep(5000);
  }
  EXPECT_EQ(path, resolved);
}

TEST(ProcessPath, NoPathForMissingProcessesOrShortBuffers) {
  pid_t gone;
  {
    ChildProcess child = ChildProcess::fork([] {});
    gone = child.pid();
  }  // reaped
  char buffer[kProcPidPathMaxSize];
  // The last case passes a buffer exactly as long as the path. For example, a 20-character path
  // with size 20 leaves no byte for the NUL, so the call fails with ENAMETOOLONG.
  struct Case {
    const char* name;
    int pid;
    uint32_t size;
    int error;
  } cases[] = {
      {"pid 0", 0, sizeof buffer, ESRCH},
      {"negative pid", -1, sizeof buffer, ESRCH},
      {"reaped child", gone, sizeof buffer, ESRCH},
      {"buffer one byte short", ::getpid(), static_cast<uint32_t>(ownExecutable().size()), ENAMETOOLONG},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Clears errno so that a value left over from earlier cannot satisfy the check.
    errno = 0;
    EXPECT_EQ(proc_pidpath(c.pid, buffer, c.size), 0);
    EXPECT_EQ(errno, c.error);
  }
}

}  // namespace
