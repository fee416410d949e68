/*
 * Tests pinning a process by pid. A pinned `sleep` child must report that it runs and open the
 * same file as /bin/sleep. Once the child is killed, it must report ESRCH both before and after it
 * is reaped. Pinning 0, -1 or a reaped pid must fail with ESRCH.
 */
#include "darwin/PinnedProcess.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/stat.h>

#include "ChildProcess.h"

namespace {

// Compares device and inode, so any path spelling of the same file matches. The result is false if
// either stat call fails.
bool sameFile(int fd, const char* path) {
  struct stat a {}, b {};
  return ::fstat(fd, &a) == 0 && ::stat(path, &b) == 0 && a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

TEST(PinnedProcess, OpensTheExecutableThePinnedProcessRuns) {
  char* const argv[] = {const_cast<char*>("sleep"), const_cast<char*>("30"), nullptr};
  ChildProcess child = ChildProcess::exec("/bin/sleep", argv);
  auto pinned = PinnedProcess::pin(child.pid());
  ASSERT_TRUE(pinned) << pinned.error().message();
  EXPECT_TRUE(pinned->isRunning());

  bool found = false;
  // Tries up to 200 times, 5 ms apart. Just after the fork the child may still be running the test
  // binary rather than /bin/sleep.
  for (int attempt = 0; attempt < 200 && !found; ++attempt) {  // until the exec is done
    auto exe = pinned->openExecutable();
    ASSERT_TRUE(exe) << exe.error().message();
    found = sameFile(exe->get(), "/bin/sleep");
    if (!found) ::usleep(5000);
  }
  EXPECT_TRUE(found);

  ::kill(child.pid(), SIGKILL);
  // A pidfd becomes readable when its process exits. The checks that follow therefore see a dead
  // child that child.stop() has not yet reaped.
  pollfd exited{pinned->pidfd(), POLLIN, 0};
  ASSERT_EQ(::poll(&exited, 1, 5000), 1);
  // Exited but not yet reaped, and then reaped: gone either way.
  EXPECT_FALSE(pinned->isRunning());
  EXPECT_EQ(pinned->openExecutable().error().error, ESRCH);
  child.stop();
  EXPECT_EQ(pinned->openExecutable().error().error, ESRCH);
}

TEST(PinnedProcess, RefusesIdentifiersOfNoProcess) {
  pid_t gone;
  {
    // The child's body is empty, so it exits at once and is reaped when `child` leaves the block.
    ChildProcess child = ChildProcess::fork([] {});
    gone = child.pid();
  }
  for (pid_t pid : {0, -1, gone}) {
    SCOPED_TRACE(pid);
    auto pinned = PinnedProcess::pin(pid);
    ASSERT_FALSE(pinned);
    EXPECT_EQ(pinned.error().error, ESRCH);
  }
}

}  // namespace
