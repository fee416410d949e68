/*
 * Tests NSFileManager's item calls against a real temporary folder: removing a symbolic link
 * without touching its target, the shape of the errors that failing calls report, the permissions
 * given to folders it creates, the range of modification dates it accepts, and the attributes it
 * reads back. Each test makes its own TemporaryFolder, prepares files with std::filesystem, and
 * calls the shared defaultManager. It then checks the result both through the manager and directly
 * on disk, so a manager that reported success without changing the disk would fail.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <limits>

#include "foundation/NSDate.h"
#include "foundation/NSDictionary.h"
#include "foundation/NSError.h"
#include "foundation/NSErrorDomain.h"
#include "foundation/NSFileManager.h"
#include "foundation/NSNumber.h"
#include "support/TemporaryFolder.h"

namespace {

namespace fs = std::filesystem;

// Builds the NSString the manager takes from the path's narrow string, so every call below names
// the same text that std::filesystem used on disk.
Ref<NSString> pathString(const fs::path& path) { return NSString::fromUTF8Lossy(path.string()); }

TEST(NSFileManagerItems, RemovingALinkLeavesItsTarget) {
  TemporaryFolder folder;
  folder.write("target/inner", "kept");
  // The link points at a folder holding a file, so a remover that followed the link and recursed
  // would delete target/inner; the checks below catch that.
  fs::create_directory_symlink(folder.path() / "target", folder.path() / "link");
  Ref<NSFileManager> manager = NSFileManager::defaultManager();
  RefPtr<NSError> error;
  EXPECT_TRUE(manager->removeItemAtPath(*pathString(folder.path() / "link"), &error));
  EXPECT_FALSE(error);
  // symlink_status looks at the link entry itself rather than at what it points to, so this passes
  // only if the link is gone; plain exists would still see the live target through a surviving
  // link.
  EXPECT_FALSE(fs::exists(fs::symlink_status(folder.path() / "link")));
  EXPECT_TRUE(fs::exists(folder.path() / "target" / "inner"));

  // Removing the real folder afterwards shows that the same call deletes a non-empty directory
  // together with its contents.
  EXPECT_TRUE(manager->removeItemAtPath(*pathString(folder.path() / "target"), &error));
  EXPECT_FALSE(fs::exists(folder.path() / "target"));
}

TEST(NSFileManagerItems, FailuresCarryTheCocoaCodePathAndErrno) {
  TemporaryFolder folder;
  folder.write("file", "x");
  Ref<NSFileManager> manager = NSFileManager::defaultManager();
  const fs::path missing = folder.path() / "missing";
  // Each case pairs a failing call with the Cocoa code expected, the errno expected in the
  // underlying POSIX error, and the path the error must name.
  const struct {
    const char* name;
    std::function<bool(RefPtr<NSError>*)> call;
    int64_t code;
    int posix;
    fs::path path;
  } cases[] = {
      {"remove missing", [&](RefPtr<NSError>* e) { return manager->removeItemAtPath(*pathString(missing), e); },
       NSFileNoSuchFileError, ENOENT, missing},
      {"attributes of missing",
       [&](RefPtr<NSError>* e) { return manager->attributesOfItemAtPath(*pathString(missing), e) != nullptr; },
       NSFileReadNoSuchFileError, ENOENT, missing},
      {"folder over a file",
       [&](RefPtr<NSError>* e) { return manager->createDirectoryAtPath(*pathString(folder.path() / "file"), true, nullptr, e); },
       NSFileWriteFileExistsError, EEXIST, folder.path() / "file"},
      {"existing folder without intermediates",
       [&](RefPtr<NSError>* e) { return manager->createDirectoryAtPath(*pathString(folder.path()), false, nullptr, e); },
       NSFileWriteFileExistsError, EEXIST, folder.path()},
  };
  // Every failure must report the same three things: a Cocoa-domain code, the path under
  // NSFilePath exactly as the test passed it, and an NSError in the POSIX domain under
  // NSUnderlyingError carrying errno.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RefPtr<NSError> error;
    EXPECT_FALSE(c.call(&error));
    // ASSERT rather than EXPECT because the lines below dereference error; a failure here ends the
    // whole test, not just this case.
    ASSERT_TRUE(error);
    EXPECT_TRUE(error->domain()->isEqualToString(*NSCocoaErrorDomain));
    EXPECT_EQ(error->code(), c.code);
    auto path = error->userInfo()->objectForKeyOfClass<NSString>("NSFilePath");
    ASSERT_TRUE(path);
    EXPECT_EQ(path->UTF8String(), c.path.string());
    auto underlying = error->userInfo()->objectForKeyOfClass<NSError>("NSUnderlyingError");
    ASSERT_TRUE(underlying);
    EXPECT_TRUE(underlying->domain()->isEqualToString(*NSPOSIXErrorDomain));
    EXPECT_EQ(underlying->code(), c.posix);
  }
  // With intermediates, an existing folder is a success.
  EXPECT_TRUE(manager->createDirectoryAtPath(*pathString(folder.path()), true, nullptr, nullptr));
}

// NSFilePosixPermissions is given to every folder the call makes, exactly
// (the umask does not reduce it); a folder that was there keeps its mode.
TEST(NSFileManagerItems, CreatedFoldersGetThePermissionsAskedFor) {
  TemporaryFolder folder;
  fs::create_directory(folder.path() / "there");
  fs::permissions(folder.path() / "there", fs::perms(0755));
  // Under a umask of 0277, a folder made plainly with 0750 would come out 0500 (0750 & ~0277).
  // Seeing 0750 on the new folders therefore shows the requested mode is applied despite the mask.
  const mode_t previousUmask = ::umask(0277);
  Ref<NSDictionary> attributes = NSDictionary::create({{NSFilePosixPermissions, NSNumber::numberWithInt(0750)}});
  const bool made = NSFileManager::defaultManager()->createDirectoryAtPath(
      *pathString(folder.path() / "there" / "a" / "b"), true, attributes.get(), nullptr);
  ::umask(previousUmask);
  ASSERT_TRUE(made);
  // there existed before the call and keeps its 0755; only a and b, which the call made, take
  // 0750.
  EXPECT_EQ(fs::status(folder.path() / "there").permissions(), fs::perms(0755));
  EXPECT_EQ(fs::status(folder.path() / "there" / "a").permissions(), fs::perms(0750));
  EXPECT_EQ(fs::status(folder.path() / "there" / "a" / "b").permissions(), fs::perms(0750));
  RefPtr<NSDictionary> read = NSFileManager::defaultManager()->attributesOfItemAtPath(
      *pathString(folder.path() / "there" / "a"), nullptr);
  ASSERT_TRUE(read);
  // Read back through the manager, the mode comes out as a plain number, here 0750 octal.
  EXPECT_EQ(read->objectForKeyOfClass<NSNumber>("NSFilePosixPermissions")->longLongValue(), 0750);
}

// A modification date that no file can hold is refused and the file keeps
// its date; one that this file system cannot hold either is refused or
// reads back as set, never stored as another date.
TEST(NSFileManagerItems, OutOfRangeModificationDatesAreRefused) {
  TemporaryFolder folder;
  folder.write("file", "x");
  Ref<NSFileManager> manager = NSFileManager::defaultManager();
  Ref<NSString> file = pathString(folder.path() / "file");
  // Sets only the modification date; the return value reports whether the manager accepted it.
  auto setDate = [&](double seconds, RefPtr<NSError>* error) {
    return manager->setAttributes(
        *NSDictionary::create({{NSFileModificationDate, NSDate::dateWithTimeIntervalSince1970(seconds)}}), *file, error);
  };
  // Assumes the attributes can be read and hold a date, since the result is dereferenced without
  // checks.
  auto readDate = [&] {
    return manager->attributesOfItemAtPath(*file, nullptr)->objectForKeyOfClass<NSDate>("NSFileModificationDate")
        ->timeIntervalSince1970();
  };
  // A known, ordinary date goes first, so each refusal below can be checked by the date staying at
  // 1234567890.
  ASSERT_TRUE(setDate(1234567890, nullptr));
  // 1e20 and -1e20 lie far outside a signed 64-bit count of seconds. 9.3e18 lies just above its
  // largest value, about 9.22e18, so an unchecked conversion would overflow. Infinity and NaN have
  // no integer value at all.
  const double refused[] = {1e20, -1e20, 9.3e18, std::numeric_limits<double>::infinity(),
                            std::numeric_limits<double>::quiet_NaN()};
  for (double seconds : refused) {
    SCOPED_TRACE(seconds);
    RefPtr<NSError> error;
    EXPECT_FALSE(setDate(seconds, &error));
    ASSERT_TRUE(error);
    EXPECT_TRUE(error->domain()->isEqualToString(*NSCocoaErrorDomain));
    // A refused date must leave the file as it was, not partly changed.
    EXPECT_EQ(readDate(), 1234567890);
  }
  // Beyond what ext4 holds (the year 2446), within what tmpfs holds.
  for (double seconds : {1e12, -1e11}) {
    SCOPED_TRACE(seconds);
    // Whether these are accepted depends on the file system under the temporary folder, so either
    // outcome passes if it is consistent: an accepted date reads back exactly, a refused one
    // leaves the old date.
    if (setDate(seconds, nullptr)) {
      EXPECT_EQ(readDate(), seconds);
    } else {
      EXPECT_EQ(readDate(), 1234567890);
    }
  }
}

TEST(NSFileManagerItems, AttributesAndModificationDate) {
  TemporaryFolder folder;
  folder.write("file", "12345");
  Ref<NSFileManager> manager = NSFileManager::defaultManager();
  Ref<NSString> file = pathString(folder.path() / "file");
  // The half second checks that the fraction survives both setting and reading, not just whole
  // seconds.
  ASSERT_TRUE(manager->setAttributes(
      *NSDictionary::create({{NSFileModificationDate, NSDate::dateWithTimeIntervalSince1970(1234567890.5)}}), *file,
      nullptr));
  RefPtr<NSDictionary> attributes = manager->attributesOfItemAtPath(*file, nullptr);
  ASSERT_TRUE(attributes);
  EXPECT_EQ(attributes->objectForKeyOfClass<NSDate>("NSFileModificationDate")->timeIntervalSince1970(), 1234567890.5);
  // The five bytes written by folder.write above.
  EXPECT_EQ(attributes->objectForKeyOfClass<NSNumber>("NSFileSize")->longLongValue(), 5);
  EXPECT_TRUE(attributes->objectForKey("NSFileType")->isEqual(*NSFileTypeRegular));
  // isDirectory starts true, so the false after the first call shows the manager wrote it; the
  // second call reuses the variable to show it is set to true as well.
  bool isDirectory = true;
  EXPECT_TRUE(manager->fileExistsAtPath(*file, &isDirectory));
  EXPECT_FALSE(isDirectory);
  EXPECT_TRUE(manager->fileExistsAtPath(*pathString(folder.path()), &isDirectory));
  EXPECT_TRUE(isDirectory);
}

}  // namespace
