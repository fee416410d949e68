// The paths of the process's standard directories, and a small store of
// data objects kept by identifier, one file each, in the storage folder
// <application support>/<main bundle identifier>/LXStorageHelper.
//
// On Linux the directories are the XDG ones (docs/storage.md). The
// documents, library, caches and application-support paths are computed by
// the first call of their operation and kept for the life of the process;
// the caches and application-support folders are created again on every
// call when missing. The folders it makes are 0700 and its new files 0600;
// a replaced file keeps its mode. What happens and what fails is logged under
// "LXStorageHelper"; no operation reports a failure otherwise, reads give
// null.
//
// An identifier is used as the file's name unchanged, so it must be valid
// Unicode text (no lone surrogate, which would share the file of U+FFFD)
// and one plain file name: an empty identifier, "." or "..", one holding "/" or a
// zero character, or one longer than 255 bytes in UTF-8 is refused (and the
// refusal logged) by every operation that takes one, which then touches
// nothing on disk. So is a name of the form of a write's temporary file
// (".tmp-" and 16 lowercase hex digits): each write removes such files that
// no running write holds, as what killed writes left behind.
//
//   LXStorageHelper::writeDataToLibrary(data, "settings"_ns);
//   RefPtr<NSData> stored = LXStorageHelper::dataFromLibraryWithIdentifier("settings"_ns);
#pragma once

#include "foundation/NSData.h"
#include "foundation/NSDate.h"
#include "foundation/NSObject.h"
#include "foundation/NSString.h"

class LXStorageHelper final : public NSObject {
  NS_OBJECT_CLASS(LXStorageHelper, NSObject)

 public:
  // Class operations only; nothing makes an instance.
  LXStorageHelper() = delete;

  // The user's documents and library folders; cached; nothing is created.
  static Ref<NSString> documentDirectoryPath();
  static Ref<NSString> libraryDirectoryPath();
  // The caches and application-support folders joined with the main
  // bundle's identifier; cached; created when missing, on every call.
  static Ref<NSString> cacheDirectoryPath();
  static Ref<NSString> applicationSupportDirectoryPath();
  // The application-support folder, looked up anew, joined with the name;
  // created when missing.
  static Ref<NSString> applicationSupportDirectoryPathWithName(const NSString& name);
  // The temporary folder, asked on every call; nothing is created.
  static Ref<NSString> temporaryDirectoryPath();

  // The storage folder (its parent, the bundle identifier's folder, is
  // created when missing; the storage folder itself only by a write).
  static Ref<NSString> libraryDataStorageDirectoryPath();
  // The identifier's file in the storage folder; null for a refused
  // identifier.
  static RefPtr<NSString> pathForIdentifier(const NSString& identifier);

  // Stores the bytes under the identifier, replacing the file atomically; a
  // null data object writes nothing. Logs "Write data object: ..." at level
  // 50 whether or not the write succeeded.
  static void writeDataToLibrary(const RefPtr<NSData>& data, const NSString& identifier);
  // The stored bytes; null when there are none or they cannot be read.
  static RefPtr<NSData> dataFromLibraryWithIdentifier(const NSString& identifier);
  // Removes the identifier's file; a missing file counts as removed.
  static void deleteDataFromLibraryWithIdentifier(const NSString& identifier);
  // Removes the storage folder with everything in it.
  static void deleteAllData();

  // The file's modification date; null when it cannot be read.
  static RefPtr<NSDate> dataModificationDateWithIdentifier(const NSString& identifier);
  static void setDataModificationDate(const Ref<NSDate>& date, const NSString& identifier);

  // Makes sure a folder exists at the path: an item of another kind there
  // is removed first; missing parents are created too.
  static void mkdirIfNecessary(const NSString& path);
};
