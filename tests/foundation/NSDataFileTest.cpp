#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <climits>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <set>
#include <string>
#include <thread>

#include "base/UniqueFd.h"
#include "foundation/NSData.h"
#include "foundation/NSString.h"
#include "support/TemporaryFolder.h"

namespace {

namespace fs = std::filesystem;

std::string contentsOf(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

Ref<NSString> pathString(const fs::path& path) { return NSString::fromUTF8Lossy(path.string()); }

std::size_t entriesIn(const fs::path& folder) {
  return static_cast<std::size_t>(std::distance(fs::directory_iterator(folder), fs::directory_iterator()));
}

TEST(NSDataFile, WriteReplacesTheWholeFileAndReadsBack) {
  TemporaryFolder folder;
  const fs::path file = folder.path() / "blob";
  for (bool atomically : {true, false}) {
    SCOPED_TRACE(atomically);
    ASSERT_TRUE(NSData::create(std::string("a longer first content\0with a zero", 34))->writeToFile(*pathString(file), atomically));
    ASSERT_TRUE(NSData::create("short")->writeToFile(*pathString(file), atomically));
    EXPECT_EQ(contentsOf(file), "short");
    RefPtr<NSData> read = NSData::dataWithContentsOfFile(*pathString(file));
    ASSERT_TRUE(read);
    EXPECT_EQ(read->stringView(), "short");
    ASSERT_TRUE(NSData::create()->writeToFile(*pathString(file), atomically));
    EXPECT_EQ(fs::file_size(file), 0u);
  }
  EXPECT_EQ(entriesIn(folder.path()), 1u);  // no temporary file left behind
}

// The temporary file's name must not grow with the file's own: a name of
// the longest length the file system allows is written like any other.
TEST(NSDataFile, AtomicWriteOfTheLongestFileName) {
  TemporaryFolder folder;
  const fs::path file = folder.path() / std::string(NAME_MAX, 'n');
  ASSERT_TRUE(NSData::create("first")->writeToFile(*pathString(file), true));
  ASSERT_TRUE(NSData::create("second")->writeToFile(*pathString(file), true));
  EXPECT_EQ(contentsOf(file), "second");
  EXPECT_EQ(entriesIn(folder.path()), 1u);
}

// What a killed atomic write leaves is removed; a running write's file, and
// anything not named as a temporary file is, stays.
TEST(NSDataFile, AbandonedTemporaryFilesAreRemoved) {
  TemporaryFolder folder;
  const char* kept[] = {"keep", ".tmp-0123", ".tmp-0123456789ABCDEF", ".tmp-0123456789abcdefg", ".tmp-fedcba9876543210"};
  for (const char* name : kept) folder.write(name, "x");
  folder.write(".tmp-0123456789abcdef", "abandoned");
  ASSERT_EQ(::mkfifo((folder.path() / ".tmp-1111111111111111").c_str(), 0600), 0);
  // The lock a running write holds on its temporary file.
  UniqueFd running(::open((folder.path() / ".tmp-fedcba9876543210").c_str(), O_RDONLY | O_CLOEXEC));
  ASSERT_EQ(::flock(running.get(), LOCK_EX), 0);

  NSData::removeAbandonedTemporaryFiles(*pathString(folder.path()));
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder.path())) names.insert(entry.path().filename());
  std::set<std::string> expected(std::begin(kept), std::end(kept));
  expected.insert(".tmp-1111111111111111");
  EXPECT_EQ(names, expected);
}

// Removing abandoned files while writes run never takes a running write's
// file: every write succeeds and nothing else stays.
TEST(NSDataFile, RemovingAbandonedFilesSparesRunningWrites) {
  TemporaryFolder folder;
  std::atomic<bool> writing = true;
  std::thread cleaner([&] {
    while (writing) NSData::removeAbandonedTemporaryFiles(*pathString(folder.path()));
  });
  int failures = 0;
  for (int i = 0; i < 100; ++i) {
    if (!NSData::create(std::to_string(i))->writeToFile(*pathString(folder.path() / "file"), true)) ++failures;
  }
  writing = false;
  cleaner.join();
  EXPECT_EQ(failures, 0);
  EXPECT_EQ(contentsOf(folder.path() / "file"), "99");
  EXPECT_EQ(entriesIn(folder.path()), 1u);
}

// A new file gets the permissions asked for, less the umask; a file that a
// write replaces keeps its own, atomically or not.
TEST(NSDataFile, PermissionsOfNewAndReplacedFiles) {
  TemporaryFolder folder;
  const mode_t previousUmask = ::umask(022);
  for (bool atomically : {true, false}) {
    SCOPED_TRACE(atomically);
    const fs::path byDefault = folder.path() / ("default" + std::to_string(atomically));
    const fs::path private_ = folder.path() / ("private" + std::to_string(atomically));
    ASSERT_TRUE(NSData::create("x")->writeToFile(*pathString(byDefault), atomically));
    ASSERT_TRUE(NSData::create("x")->writeToFile(*pathString(private_), atomically, 0600));
    EXPECT_EQ(fs::status(byDefault).permissions(), fs::perms(0644));
    EXPECT_EQ(fs::status(private_).permissions(), fs::perms(0600));

    fs::permissions(private_, fs::perms(0640));
    ASSERT_TRUE(NSData::create("y")->writeToFile(*pathString(private_), atomically, 0600));
    EXPECT_EQ(fs::status(private_).permissions(), fs::perms(0640));
    EXPECT_EQ(contentsOf(private_), "y");
  }
  ::umask(previousUmask);
}

TEST(NSDataFile, AtomicWriteReplacesALinkInsteadOfFollowingIt) {
  TemporaryFolder folder;
  folder.write("target", "keep");
  fs::create_symlink(folder.path() / "target", folder.path() / "link");
  ASSERT_TRUE(NSData::create("new")->writeToFile(*pathString(folder.path() / "link"), true));
  EXPECT_EQ(contentsOf(folder.path() / "target"), "keep");
  EXPECT_FALSE(fs::is_symlink(folder.path() / "link"));
  EXPECT_EQ(contentsOf(folder.path() / "link"), "new");
}

TEST(NSDataFile, FailuresLeaveNothingBehind) {
  TemporaryFolder folder;
  EXPECT_FALSE(NSData::create("x")->writeToFile(*pathString(folder.path() / "missing" / "file"), true));
  fs::create_directory(folder.path() / "dir");
  folder.write("dir/inside", "old");
  // A folder cannot be replaced by a file.
  EXPECT_FALSE(NSData::create("x")->writeToFile(*pathString(folder.path() / "dir"), true));
  EXPECT_EQ(contentsOf(folder.path() / "dir" / "inside"), "old");
  EXPECT_EQ(entriesIn(folder.path()), 1u);

  EXPECT_FALSE(NSData::dataWithContentsOfFile(*pathString(folder.path() / "missing")));
  EXPECT_FALSE(NSData::dataWithContentsOfFile(*pathString(folder.path() / "dir")));
}

// Kernel files under /proc report a size of 0 and are read to their end;
// one that never ends (pagemap covers the whole address space) gives null
// instead of an ever larger allocation.
TEST(NSDataFile, ReadsFilesThatReportNoSize) {
  RefPtr<NSData> status = NSData::dataWithContentsOfFile(*pathString("/proc/self/status"));
  ASSERT_TRUE(status);
  EXPECT_TRUE(status->stringView().starts_with("Name:")) << status->stringView().substr(0, 40);
  EXPECT_NE(status->stringView().find("\nPid:"), std::string_view::npos);

  EXPECT_FALSE(NSData::dataWithContentsOfFile(*pathString("/proc/self/pagemap")));
}

}  // namespace
