// The file manager: the few file-system questions and changes the kit asks
// of it.
//
// This process runs as root and writes into shared folders such as /tmp, so
// nothing here creates a file through a symbolic link that someone else put
// at the path.
#pragma once

#include <cstdint>

#include "foundation/NSObject.h"
#include "foundation/NSString.h"

class NSData;
class NSDictionary;
class NSError;

// Attribute keys and file types.
extern const Ref<NSString>& NSFileModificationDate;  // "NSFileModificationDate"
extern const Ref<NSString>& NSFilePosixPermissions;  // "NSFilePosixPermissions"
extern const Ref<NSString>& NSFileSize;              // "NSFileSize"
extern const Ref<NSString>& NSFileType;              // "NSFileType"
extern const Ref<NSString>& NSFileTypeDirectory;     // "NSFileTypeDirectory"
extern const Ref<NSString>& NSFileTypeRegular;       // "NSFileTypeRegular"
extern const Ref<NSString>& NSFileTypeSymbolicLink;  // "NSFileTypeSymbolicLink"
extern const Ref<NSString>& NSFileTypeUnknown;       // "NSFileTypeUnknown"
// The user-information key of the path that a file error is about.
extern const Ref<NSString>& NSFilePathErrorKey;  // "NSFilePath"

// NSCocoaErrorDomain codes of file errors.
inline constexpr int64_t NSFileNoSuchFileError = 4;
inline constexpr int64_t NSFileReadUnknownError = 256;
inline constexpr int64_t NSFileReadNoPermissionError = 257;
inline constexpr int64_t NSFileReadNoSuchFileError = 260;
inline constexpr int64_t NSFileWriteUnknownError = 512;
inline constexpr int64_t NSFileWriteNoPermissionError = 513;
inline constexpr int64_t NSFileWriteInvalidFileNameError = 514;
inline constexpr int64_t NSFileWriteFileExistsError = 516;
inline constexpr int64_t NSFileWriteOutOfSpaceError = 640;
inline constexpr int64_t NSFileWriteVolumeReadOnlyError = 642;

class NSFileManager final : public NSObject {
  NS_OBJECT_CLASS(NSFileManager, NSObject)

 public:
  explicit NSFileManager(CreateKey key) : NSObject(key) {}

  static Ref<NSFileManager> defaultManager();

  // True when the path names an existing file or folder; a symbolic link
  // counts when its target exists (as stat(2) sees it).
  bool fileExistsAtPath(const NSString& path) const;

  // Creates a new regular file holding `contents` (empty when null), with
  // the default permissions (0644 less the umask). False when anything at
  // all is already at the path, a symbolic link included (the link is not
  // followed), or when the file cannot be made or written.
  bool createFileAtPath(const NSString& path, const NSData* contents) const;

  // The questions and changes below report a failure as an NSError of
  // NSCocoaErrorDomain (codes below) whose user information holds the path
  // under NSFilePathErrorKey and the system's errno as an NSPOSIXErrorDomain
  // error under NSUnderlyingErrorKey.

  // As fileExistsAtPath, and whether the item (a link's target) is a folder.
  bool fileExistsAtPath(const NSString& path, bool* isDirectory) const;

  // Removes the item at the path, a folder with everything in it; a symbolic
  // link is removed, not followed. Nothing at the path is an error
  // (NSFileNoSuchFileError).
  bool removeItemAtPath(const NSString& path, RefPtr<NSError>* error) const;

  // Makes a folder. With intermediates, also every missing parent, and an
  // existing folder is a success; without, anything at the path is an
  // error. Of the attributes (null for none) only NSFilePosixPermissions (an
  // NSNumber) is supported: every folder the call makes gets exactly those
  // permissions; without it, the default ones (0777 less the umask).
  // Folders that were there are left as they are.
  bool createDirectoryAtPath(const NSString& path, bool withIntermediateDirectories, const NSDictionary* attributes,
                             RefPtr<NSError>* error) const;

  // The item's attributes (of a link's target): NSFileModificationDate (an
  // NSDate), NSFileSize and NSFilePosixPermissions (NSNumbers) and
  // NSFileType. Null on failure.
  RefPtr<NSDictionary> attributesOfItemAtPath(const NSString& path, RefPtr<NSError>* error) const;

  // Sets the attributes given; only NSFileModificationDate is supported
  // (others are left alone). False, with the error, when one cannot be set;
  // a date that the file cannot hold (beyond time_t, or beyond the file
  // system's range) fails with EOVERFLOW and leaves the file's date as it
  // was.
  bool setAttributes(const NSDictionary& attributes, const NSString& path, RefPtr<NSError>* error) const;
};
