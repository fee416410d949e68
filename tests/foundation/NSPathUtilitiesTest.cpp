/*
 * Tests how the user-domain search paths, the temporary directory and path joining take their
 * values from HOME, the XDG variables, TMPDIR and the user-dirs file. Each case sets variables
 * with ScopedEnvironment, where a null value stands for an unset variable. Where a file is needed,
 * a TemporaryFolder serves as the home. userPath asks for a single user-domain path and reports
 * any other count as text, so a wrong count shows up in the failure message.
 */
#include "foundation/NSPathUtilities.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "support/ScopedEnvironment.h"
#include "support/TemporaryFolder.h"

namespace {

// Returns the one user-domain path, or text such as "<0 paths>" when the array holds another
// count, so objectAtIndex(0) is never reached on an empty array.
std::string userPath(NSSearchPathDirectory directory, bool expandTilde = true) {
  Ref<NSArray> paths = NSSearchPathForDirectoriesInDomains(directory, NSUserDomainMask, expandTilde);
  if (paths->count() != 1) return "<" + std::to_string(paths->count()) + " paths>";
  return dynamicRefCast<NSString>(paths->objectAtIndex(0))->UTF8String();
}

TEST(NSSearchPath, XDGDirectoriesWithTheirDefaults) {
  const struct {
    const char* dataHome;
    const char* cacheHome;
    // Expected library, application-support and caches paths; in every case library and support
    // share one value, taken from XDG_DATA_HOME or its default, and caches follows XDG_CACHE_HOME.
    std::string library, support, caches;
  } cases[] = {
      {nullptr, nullptr, "/home/u/.local/share", "/home/u/.local/share", "/home/u/.cache"},
      {"/data", "/cache/", "/data", "/data", "/cache"},
      // Relative values are not XDG paths and are ignored.
      {"data", "", "/home/u/.local/share", "/home/u/.local/share", "/home/u/.cache"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.dataHome ? c.dataHome : "(unset)");
    // An empty XDG_CACHE_HOME and a relative XDG_DATA_HOME both fall back to the HOME-based
    // defaults, as the third case checks.
    ScopedEnvironment environment(
        {{"HOME", "/home/u"}, {"XDG_DATA_HOME", c.dataHome}, {"XDG_CACHE_HOME", c.cacheHome}});
    EXPECT_EQ(userPath(NSLibraryDirectory), c.library);
    EXPECT_EQ(userPath(NSApplicationSupportDirectory), c.support);
    // A trailing "/" of the variable stays; joining a component removes it.
    EXPECT_EQ(NSString::fromUTF8Lossy(userPath(NSCachesDirectory))->stringByAppendingPathComponent(*"id"_ns)->UTF8String(),
              c.caches + "/id");
  }
}

TEST(NSSearchPath, DocumentsFromTheUserDirsFile) {
  const struct {
    const char* name;
    const char* file;  // null: no file
    std::string expected;
  } cases[] = {
      {"no file", nullptr, "HOME/Documents"},
      {"in home", "XDG_DESKTOP_DIR=\"$HOME/Desktop\"\nXDG_DOCUMENTS_DIR=\"$HOME/Dokumente\"\n", "HOME/Dokumente"},
      {"absolute", "XDG_DOCUMENTS_DIR=\"/srv/docs\"\n", "/srv/docs"},
      {"escaped quote", "XDG_DOCUMENTS_DIR=\"$HOME/My \\\"Docs\\\"\"\n", "HOME/My \"Docs\""},
      {"comment only", "# XDG_DOCUMENTS_DIR=\"/nope\"\n", "HOME/Documents"},
      {"relative form ignored", "XDG_DOCUMENTS_DIR=\"docs\"\n", "HOME/Documents"},
      {"later line wins", "XDG_DOCUMENTS_DIR=\"/one\"\nXDG_DOCUMENTS_DIR=\"/two\"\n", "/two"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh folder for each case serves as HOME, so a file written by one case never reaches the
    // next.
    TemporaryFolder home;
    if (c.file) home.write(".config/user-dirs.dirs", c.file);
    // XDG_CONFIG_HOME is unset so the file is looked for under HOME/.config, where the case wrote
    // it.
    ScopedEnvironment environment({{"HOME", home.path().c_str()}, {"XDG_CONFIG_HOME", nullptr}});
    std::string expected = c.expected;
    // The folder's path differs on every run, so a leading HOME is replaced with it; for example
    // HOME/Dokumente becomes <folder>/Dokumente.
    if (expected.starts_with("HOME")) expected.replace(0, 4, home.path().string());
    EXPECT_EQ(userPath(NSDocumentDirectory), expected);
  }
}

// The user-dirs file is read without waiting: a FIFO in its place, which no
// one writes to, counts as no file. A hang shows as the alarm's signal.
TEST(NSSearchPath, AFIFOForTheUserDirsFileIsNoFile) {
  TemporaryFolder home;
  std::filesystem::create_directories(home.path() / ".config");
  // A named pipe stands where the user-dirs file would be; with no writer, a blocking open or read
  // of it would wait forever.
  ASSERT_EQ(::mkfifo((home.path() / ".config" / "user-dirs.dirs").c_str(), 0600), 0);
  ScopedEnvironment environment({{"HOME", home.path().c_str()}, {"XDG_CONFIG_HOME", nullptr}});
  // The fallback when no file is read: Documents under HOME.
  const std::string expected = (home.path() / "Documents").string();
  // Runs in a child process, so the alarm's SIGALRM, whose default action ends the process, turns
  // a hang into a failed exit after 10 seconds. _Exit reports the comparison as the exit code.
  EXPECT_EXIT(
      {
        ::alarm(10);
        std::_Exit(userPath(NSDocumentDirectory) == expected ? 0 : 1);
      },
      testing::ExitedWithCode(0), "");
}

TEST(NSSearchPath, TildeAndOtherDomains) {
  // With XDG_CACHE_HOME unset, the cache path is based on HOME and stays as ~/.cache without tilde
  // expansion; the absolute XDG_DATA_HOME comes back as given.
  ScopedEnvironment environment({{"HOME", "/home/u"}, {"XDG_CACHE_HOME", nullptr}, {"XDG_DATA_HOME", "/data"}});
  EXPECT_EQ(userPath(NSCachesDirectory, false), "~/.cache");
  EXPECT_EQ(userPath(NSLibraryDirectory, false), "/data");
  EXPECT_EQ(NSSearchPathForDirectoriesInDomains(NSCachesDirectory, 2, true)->count(), 0u);
}

TEST(NSTemporaryDirectory, FromTMPDIR) {
  {
    // The inner block destroys this environment before the second one is built, so TMPDIR is first
    // set and then unset; the trailing slash of /var/tmp/ is dropped.
    ScopedEnvironment environment({{"TMPDIR", "/var/tmp/"}});
    EXPECT_EQ(NSTemporaryDirectory()->UTF8String(), "/var/tmp");
  }
  ScopedEnvironment environment({{"TMPDIR", nullptr}});
  EXPECT_EQ(NSTemporaryDirectory()->UTF8String(), "/tmp");
}

TEST(NSString, StringByAppendingPathComponent) {
  const struct {
    const char* base;
    const char* component;
    const char* expected;
  } cases[] = {
      {"/a", "b", "/a/b"}, {"/a/", "b", "/a/b"}, {"/a//", "/b", "/a/b"}, {"/", "b", "/b"},
      {"", "b", "b"},      {"/a", "", "/a"},     {"a", "b/c", "a/b/c"},
  };
  // The cases show that runs of slashes between base and component collapse to one, an empty base
  // gives the component alone, and an empty component leaves the base unchanged.
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.base) + " + " + c.component);
    EXPECT_EQ(NSString::fromUTF8Lossy(c.base)->stringByAppendingPathComponent(*NSString::fromUTF8Lossy(c.component))->UTF8String(),
              c.expected);
  }
}

}  // namespace
