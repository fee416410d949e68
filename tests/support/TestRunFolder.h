// The folder under which one test process (a run) keeps its temporary
// files, so that nothing stays behind when a run is killed:
//
//   <temp>/tarvo-tests-<uid>/run-XXXXXX
//
// A run removes its folder when it ends. A run that is killed cannot, so
// every new run first removes the folders of runs that are gone. A run holds
// an exclusive flock on its folder's "alive" file for its whole life; the
// kernel lets go of it however the process ends, so a folder whose lock can
// be taken belongs to a dead run. Folders are made and cleared under a lock
// on the common parent, so that a run never clears a folder being made.
#pragma once

#include <fcntl.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "base/UniqueFd.h"

class TestRunFolder {
 public:
  // This process's run, made on first use, removed at exit.
  static const std::filesystem::path& current() {
    static const TestRunFolder run(std::filesystem::temp_directory_path() /
                                   ("tarvo-tests-" + std::to_string(::geteuid())));
    return run.path();
  }

  // A run under `parent` (made when missing); for the tests of this class.
  explicit TestRunFolder(const std::filesystem::path& parent) {
    prepareParent(parent);
    const UniqueFd parentLock = lock(parent / ".lock", LOCK_EX);
    clearDeadRuns(parent);
    std::string pattern = (parent / "run-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) fail("mkdtemp", pattern);
    path_ = pattern;
    alive_ = lock(path_ / "alive", LOCK_EX);
  }
  TestRunFolder(const TestRunFolder&) = delete;
  TestRunFolder& operator=(const TestRunFolder&) = delete;

  // Only the process that made the run removes it: a forked child that
  // exits leaves its parent's folder alone.
  ~TestRunFolder() {
    if (::getpid() != owner_) return;
    alive_.reset();
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }

  const std::filesystem::path& path() const { return path_; }

 private:
  [[noreturn]] static void fail(const char* what, const std::filesystem::path& path) {
    std::fprintf(stderr, "test run folder: %s %s: %s\n", what, path.c_str(), std::strerror(errno));
    std::abort();
  }

  // The parent is this user's own folder, not a link someone else put there.
  static void prepareParent(const std::filesystem::path& parent) {
    if (::mkdir(parent.c_str(), 0700) != 0 && errno != EEXIST) fail("mkdir", parent);
    struct stat status {};
    if (::lstat(parent.c_str(), &status) != 0) fail("lstat", parent);
    if (!S_ISDIR(status.st_mode) || status.st_uid != ::geteuid()) {
      errno = EPERM;
      fail("not a folder of this user:", parent);
    }
  }

  // Opens (making it when missing) and locks `file`; `operation` LOCK_EX
  // waits for the lock.
  static UniqueFd lock(const std::filesystem::path& file, int operation) {
    UniqueFd fd(::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (!fd) fail("open", file);
    while (::flock(fd.get(), operation) != 0) {
      if (errno != EINTR) fail("flock", file);
    }
    return fd;
  }

  // Removes each run folder whose "alive" lock is free (or missing: a run
  // killed while being made).
  static void clearDeadRuns(const std::filesystem::path& parent) {
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(parent, error)) {
      if (!entry.path().filename().string().starts_with("run-") || !entry.is_directory(error)) continue;
      UniqueFd alive(::open((entry.path() / "alive").c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW));
      if (alive && ::flock(alive.get(), LOCK_EX | LOCK_NB) != 0) continue;  // its run is alive
      std::filesystem::remove_all(entry.path(), error);
    }
  }

  std::filesystem::path path_;
  UniqueFd alive_;
  pid_t owner_ = ::getpid();
};
