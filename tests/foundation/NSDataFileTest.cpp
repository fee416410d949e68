#include <gtest/gtest.h>
#include <unistd.h>

#include <climits>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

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

}  // namespace
