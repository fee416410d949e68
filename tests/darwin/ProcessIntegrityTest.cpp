/*
 * Tests three process checks against real children: user-namespace sharing, the tracer of a
 * process with several threads, and the files behind executable mappings. childThat runs each
 * child's setup and returns only once that setup is done. The test then inspects the child while
 * it sits in pause. Each check is also shown to fail with ESRCH for a pid that names no process.
 */
#include "darwin/ProcessIntegrity.h"

#include <fcntl.h>
#include <sched.h>
#include <sys/mman.h>
#include <sys/ptrace.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>

#include "ChildProcess.h"

namespace {

// Runs `setUp` in a child, which then waits to be stopped; returns once
// the child has done it (it closes the pipe's write end when ready).
ChildProcess childThat(const std::function<void()>& setUp) {
  // The parent's read loop ends at end of file. That happens only when every write end is closed:
  // the parent's copy right after the fork, and the child's after setUp. If setUp aborts, the
  // child's exit closes its copy, so the wait still ends.
  int ready[2];
  if (::pipe(ready) != 0) std::abort();
  ChildProcess child = ChildProcess::fork([&] {
    ::close(ready[0]);
    setUp();
    ::close(ready[1]);
    // The child never returns, so whatever setUp did stays in force until the test stops it.
    for (;;) ::pause();
  });
  ::close(ready[1]);
  char byte;
  while (::read(ready[0], &byte, 1) > 0) {
  }
  ::close(ready[0]);
  return child;
}

TEST(ProcessIntegrityTest, UserNamespaceOfOthersAndOfOurOwn) {
  ChildProcess plain = childThat([] {});
  ChildProcess ownNamespace = childThat([] {
    // Only this child moves into a new user namespace of its own, so it alone should compare as
    // not sharing the caller's.
    if (::unshare(CLONE_NEWUSER) != 0) std::abort();
  });
  EXPECT_TRUE(sharesCallersUserNamespace(::getpid()).value());
  EXPECT_TRUE(sharesCallersUserNamespace(plain.pid()).value());
  EXPECT_FALSE(sharesCallersUserNamespace(ownNamespace.pid()).value());
  // Pid 0 names no process, so the check reports ESRCH.
  EXPECT_EQ(sharesCallersUserNamespace(0).error().error, ESRCH);
}

TEST(ProcessIntegrityTest, ATracerOfAnyThreadIsNamed) {
  ChildProcess traced = childThat([] {});
  ChildProcess threaded = ChildProcess::fork([] {
    // The detached thread gives the child a second entry under /proc/<pid>/task.
    std::thread([] { for (;;) ::pause(); }).detach();
    for (;;) ::pause();
  });
  // The threaded child's second thread, once it exists.
  pid_t secondThread = 0;
  // Polls the task directory up to 500 times, 2 ms apart, because the thread may not exist yet.
  // Any tid other than the leader's is the second thread.
  for (int attempt = 0; attempt < 500 && secondThread == 0; ++attempt) {
    for (const auto& entry : std::filesystem::directory_iterator("/proc/" + std::to_string(threaded.pid()) + "/task")) {
      const pid_t tid = std::stoi(entry.path().filename().string());
      if (tid != threaded.pid()) secondThread = tid;
    }
    if (secondThread == 0) ::usleep(2000);
  }
  ASSERT_NE(secondThread, 0);

  // A result of 0 means no tracer is attached.
  EXPECT_EQ(tracerOf(traced.pid()).value(), 0);
  auto seize = [](pid_t tid) {
    return childThat([tid] {
      // PTRACE_SEIZE attaches without stopping the tracee. The tracer child then pauses, so the
      // attachment lasts as long as that child lives.
      if (::ptrace(PTRACE_SEIZE, tid, nullptr, nullptr) != 0) std::abort();
    });
  };
  ChildProcess leaderTracer = seize(traced.pid());
  ChildProcess threadTracer = seize(secondThread);
  EXPECT_EQ(tracerOf(traced.pid()).value(), leaderTracer.pid());
  // Only a non-leader thread is traced, yet asking with the process's pid still names its tracer.
  EXPECT_EQ(tracerOf(threaded.pid()).value(), threadTracer.pid());
  // The tracer's exit ends its attachment, so the result goes back to 0.
  threadTracer.stop();
  EXPECT_EQ(tracerOf(threaded.pid()).value(), 0);
  EXPECT_EQ(tracerOf(-1).error().error, ESRCH);
}

TEST(ProcessIntegrityTest, MappingsNameTheFilesCodeRunsFrom) {
  char folder[] = "/tmp/mappings-XXXXXX";
  ASSERT_NE(::mkdtemp(folder), nullptr);
  const std::string deletedPath = std::string(folder) + "/deleted-code";
  ChildProcess child = childThat([&] {
    const long page = ::sysconf(_SC_PAGESIZE);
    // Sets up two mapped files that have no name left on disk: a regular file that is unlinked
    // after mapping, and a memfd. Both should show st_nlink 0.
    int deleted = ::open(deletedPath.c_str(), O_RDWR | O_CREAT, 0755);
    int memfd = ::memfd_create("injected", 0);
    for (int fd : {deleted, memfd}) {
      if (fd < 0 || ::ftruncate(fd, page) != 0) std::abort();
      // Maps one page readable and executable. The mapping keeps each file alive after its
      // descriptor is closed and its name is unlinked.
      if (::mmap(nullptr, static_cast<size_t>(page), PROT_READ | PROT_EXEC, MAP_PRIVATE, fd, 0) == MAP_FAILED) {
        std::abort();
      }
      ::close(fd);
    }
    ::unlink(deletedPath.c_str());
  });

  auto mappings = executableMappingsOf(child.pid());
  ASSERT_TRUE(mappings) << mappings.error().message();
  struct stat ownExecutable {};
  ASSERT_EQ(::stat("/proc/self/exe", &ownExecutable), 0);
  auto named = [&](auto predicate) {
    return std::find_if(mappings->begin(), mappings->end(), predicate) != mappings->end();
  };
  // The child is a fork of the test binary, so one mapping must have the device and inode of
  // /proc/self/exe.
  EXPECT_TRUE(named([&](const ExecutableMapping& m) {
    return m.file && m.file->st_ino == ownExecutable.st_ino && m.file->st_dev == ownExecutable.st_dev;
  }));
  EXPECT_TRUE(named([](const ExecutableMapping& m) { return m.name.find("libc") != std::string::npos && m.file; }));
  // The vdso has no backing file, so `file` must be empty.
  EXPECT_TRUE(named([](const ExecutableMapping& m) { return m.name == "[vdso]" && !m.file; }));
  EXPECT_TRUE(named([&](const ExecutableMapping& m) {
    // The name is matched by prefix because the entry for an unlinked file may carry more text
    // after its path.
    return m.name.starts_with(deletedPath) && m.file && m.file->st_nlink == 0;
  }));
  EXPECT_TRUE(named([](const ExecutableMapping& m) {
    return m.name.starts_with("/memfd:injected") && m.file && m.file->st_nlink == 0;
  }));
  child.stop();
  ::rmdir(folder);
  // Pid 0 names no process, so the call reports ESRCH.
  EXPECT_EQ(executableMappingsOf(0).error().error, ESRCH);
}

}  // namespace
