/*
 * Tests the run folder's lifecycle: a run made under the same parent clears a killed run's folder
 * but leaves a living run's folder, and a run removes its own folder when it ends. A forked child
 * that exits leaves the parent's run folder in place, and temporary folders sit directly in the
 * current run's folder. runKilledUnder learns the child's folder through a pipe only after the
 * folder and its "alive" lock exist, then kills it with SIGKILL so that no destructor runs.
 */
#include "support/TestRunFolder.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "base/UniqueFd.h"
#include "support/TemporaryFolder.h"

namespace {

// Starts a child that makes a run under `parent`, writes a file into it and
// waits; kills it; returns the child's run folder.
std::filesystem::path runKilledUnder(const std::filesystem::path& parent) {
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0) return {};
  UniqueFd reading(ends[0]), writing(ends[1]);
  const pid_t child = ::fork();
  if (child == 0) {
    TestRunFolder run(parent);
    std::ofstream(run.path() / "work") << "half done";
    const std::string path = run.path().string();
    if (::write(writing.get(), path.data(), path.size()) < 0) ::_exit(1);
    writing.reset();
    ::pause();
    ::_exit(0);
  }
  // The parent's copy of the write end must be closed, or the read would never see end of file if
  // the child died before writing.
  writing.reset();
  std::string path(4096, '\0');
  const ssize_t length = ::read(reading.get(), path.data(), path.size());
  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);
  // A failed or empty read gives an empty path, which the caller rejects with ASSERT_FALSE.
  path.resize(length > 0 ? static_cast<std::size_t>(length) : 0);
  return path;
}

TEST(TestRunFolder, TheNextRunClearsTheFoldersOfKilledRunsAndNoOthers) {
  TemporaryFolder scratch;
  const auto parent = scratch.path() / "runs";
  const auto killed = runKilledUnder(parent);
  ASSERT_FALSE(killed.empty());
  ASSERT_TRUE(std::filesystem::exists(killed / "work"));

  // This run holds its "alive" lock, so clearDeadRuns in the next run must skip it while removing
  // the killed one.
  TestRunFolder living(parent);
  std::filesystem::path next;
  {
    TestRunFolder run(parent);
    next = run.path();
    EXPECT_FALSE(std::filesystem::exists(killed));
    EXPECT_TRUE(std::filesystem::is_directory(living.path()));
    EXPECT_NE(next, living.path());
  }
  EXPECT_FALSE(std::filesystem::exists(next)) << "a run removes its own folder at its end";
  EXPECT_TRUE(std::filesystem::is_directory(living.path()));
}

TEST(TestRunFolder, AForkedChildThatExitsLeavesTheRunFolder) {
  TemporaryFolder folder;  // in this process's run folder
  const pid_t child = ::fork();
  // std::exit runs the child's static destructors, including the one behind
  // TestRunFolder::current(); its owner_ check stops it from removing the parent's folder.
  if (child == 0) std::exit(0);  // runs the static destructors in the child
  int status = 0;
  ::waitpid(child, &status, 0);
  EXPECT_TRUE(std::filesystem::is_directory(TestRunFolder::current()));
  EXPECT_TRUE(std::filesystem::is_directory(folder.path()));
}

TEST(TestRunFolder, TemporaryFoldersLiveInTheRunFolder) {
  TemporaryFolder folder;
  EXPECT_EQ(folder.path().parent_path(), TestRunFolder::current());
}

}  // namespace
