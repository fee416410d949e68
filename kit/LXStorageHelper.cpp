#include "kit/LXStorageHelper.h"

#include <climits>
#include <cstdint>

#include "base/NoDestructor.h"
#include "dispatch/dispatch.h"
#include "foundation/NSArray.h"
#include "foundation/NSBundle.h"
#include "foundation/NSDictionary.h"
#include "foundation/NSError.h"
#include "foundation/NSErrorDomain.h"
#include "foundation/NSFileManager.h"
#include "foundation/NSNumber.h"
#include "foundation/NSPathUtilities.h"
#include "kit/LXLogger.h"

namespace {

// What the helper stores is the user's own: the folders it makes (the XDG
// base folder included, as the XDG rules ask) and the files it makes are
// for the user alone.
constexpr int kPrivateFolder = 0700;
constexpr unsigned kPrivateFile = 0600;

Ref<NSString> userDirectory(NSSearchPathDirectory directory) {
  RefPtr<NSString> path =
      dynamicRefCast<NSString>(NSSearchPathForDirectoriesInDomains(directory, NSUserDomainMask, true)->firstObject());
  // The Foundation layer names every user directory; an empty path is only
  // a guard.
  return path ? Ref<NSString>::adopt(path) : NSString::create();
}

// A path joined with the main bundle's identifier (left as it is when the
// bundle has none).
Ref<NSString> withBundleIdentifier(const Ref<NSString>& path) {
  RefPtr<NSString> identifier = NSBundle::mainBundle()->bundleIdentifier();
  return identifier ? path->stringByAppendingPathComponent(*identifier) : path;
}

// A path computed once, by the first caller, and then handed to every
// caller; the string is never freed.
class CachedPath {
 public:
  template <class Compute>
  Ref<NSString> get(const Compute& compute) {
    dispatch_once(&token_, [&] { path_ = compute(); });
    return Ref<NSString>::adopt(path_);
  }

 private:
  dispatch_once_t token_;
  RefPtr<NSString> path_;
};

CachedPath& cachedPath(NSSearchPathDirectory directory) {
  static NoDestructor<CachedPath> documents, library, caches, applicationSupport;
  switch (directory) {
    case NSDocumentDirectory:
      return *documents;
    case NSLibraryDirectory:
      return *library;
    case NSCachesDirectory:
      return *caches;
    case NSApplicationSupportDirectory:
      break;
  }
  return *applicationSupport;
}

// An identifier names a file directly inside the storage folder, so it must
// be one plain file name (anything else could name another path) no longer
// than a file name can be (NAME_MAX bytes of UTF-8).
bool isPlainFileName(const NSString& identifier) {
  const std::u16string_view name = identifier.view();
  if (name.empty() || name == u"." || name == u"..") return false;
  if (name.find_first_of(std::u16string_view(u"/\0", 2)) != std::u16string_view::npos) return false;
  return identifier.UTF8String().size() <= NAME_MAX;
}

// Every surrogate in a pair. A lone one has no UTF-8 form: it would be
// written as U+FFFD, so distinct identifiers would share one file.
bool isUnicodeText(std::u16string_view text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char16_t unit = text[i];
    if (unit < 0xD800 || unit > 0xDFFF) continue;
    const bool pairs = unit <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF;
    if (!pairs) return false;
    ++i;
  }
  return true;
}

// Logs why an identifier cannot name a stored object, if it cannot.
bool refuses(const NSString& identifier) {
  if (!isUnicodeText(identifier.view())) {
    LX_log<LXStorageHelper>("Refused identifier that is not valid Unicode text: %@", identifier);
    return true;
  }
  if (!isPlainFileName(identifier)) {
    LX_log<LXStorageHelper>("Refused identifier that is not a plain file name: %@", identifier);
    return true;
  }
  // Such a file is taken for one that a killed write left behind, and
  // removed by the next write.
  if (NSData::isAtomicWriteTemporaryName(identifier.view())) {
    LX_log<LXStorageHelper>("Refused identifier that names a temporary file: %@", identifier);
    return true;
  }
  return false;
}

}  // namespace

Ref<NSString> LXStorageHelper::documentDirectoryPath() {
  return cachedPath(NSDocumentDirectory).get([] { return userDirectory(NSDocumentDirectory); });
}

Ref<NSString> LXStorageHelper::libraryDirectoryPath() {
  return cachedPath(NSLibraryDirectory).get([] { return userDirectory(NSLibraryDirectory); });
}

Ref<NSString> LXStorageHelper::cacheDirectoryPath() {
  Ref<NSString> path =
      cachedPath(NSCachesDirectory).get([] { return withBundleIdentifier(userDirectory(NSCachesDirectory)); });
  mkdirIfNecessary(*path);
  return path;
}

Ref<NSString> LXStorageHelper::applicationSupportDirectoryPath() {
  Ref<NSString> path = cachedPath(NSApplicationSupportDirectory).get([] {
    return withBundleIdentifier(userDirectory(NSApplicationSupportDirectory));
  });
  mkdirIfNecessary(*path);
  return path;
}

Ref<NSString> LXStorageHelper::applicationSupportDirectoryPathWithName(const NSString& name) {
  Ref<NSString> path = userDirectory(NSApplicationSupportDirectory)->stringByAppendingPathComponent(name);
  mkdirIfNecessary(*path);
  return path;
}

Ref<NSString> LXStorageHelper::temporaryDirectoryPath() { return NSTemporaryDirectory(); }

Ref<NSString> LXStorageHelper::libraryDataStorageDirectoryPath() {
  RefPtr<NSString> identifier = NSBundle::mainBundle()->bundleIdentifier();
  Ref<NSString> bundleFolder = identifier ? applicationSupportDirectoryPathWithName(*identifier)
                                          : userDirectory(NSApplicationSupportDirectory);
  return bundleFolder->stringByAppendingPathComponent(*"LXStorageHelper"_ns);
}

RefPtr<NSString> LXStorageHelper::pathForIdentifier(const NSString& identifier) {
  if (refuses(identifier)) return nullptr;
  return libraryDataStorageDirectoryPath()->stringByAppendingPathComponent(identifier);
}

void LXStorageHelper::writeDataToLibrary(const RefPtr<NSData>& data, const NSString& identifier) {
  if (refuses(identifier)) return;
  Ref<NSString> folder = libraryDataStorageDirectoryPath();
  mkdirIfNecessary(*folder);
  NSData::removeAbandonedTemporaryFiles(*folder);
  // The outcome is not reported: a failed write leaves the earlier file.
  if (data) (void)data->writeToFile(*folder->stringByAppendingPathComponent(identifier), true, kPrivateFile);
  LX_logWithLevel<LXStorageHelper>(50, "Write data object: %@, bytes: %lu", identifier,
                                   static_cast<uint64_t>(data ? data->length() : 0));
}

RefPtr<NSData> LXStorageHelper::dataFromLibraryWithIdentifier(const NSString& identifier) {
  RefPtr<NSString> path = pathForIdentifier(identifier);
  return path ? NSData::dataWithContentsOfFile(*path) : nullptr;
}

void LXStorageHelper::deleteDataFromLibraryWithIdentifier(const NSString& identifier) {
  RefPtr<NSString> path = pathForIdentifier(identifier);
  if (!path) return;
  RefPtr<NSError> error;
  NSFileManager::defaultManager()->removeItemAtPath(*path, &error);
  const bool missing = error && error->domain()->isEqualToString(*NSCocoaErrorDomain) && error->code() == NSFileNoSuchFileError;
  if (!error || missing) {
    LX_log<LXStorageHelper>("Deleted data object: %@", identifier);
  } else {
    LX_log<LXStorageHelper>("Error occurred when delete item: %@", error);
  }
}

void LXStorageHelper::deleteAllData() {
  RefPtr<NSError> error;
  NSFileManager::defaultManager()->removeItemAtPath(*libraryDataStorageDirectoryPath(), &error);
  if (error) LX_log<LXStorageHelper>("Error occurred when delete all data: %@", error);
}

RefPtr<NSDate> LXStorageHelper::dataModificationDateWithIdentifier(const NSString& identifier) {
  RefPtr<NSString> path = pathForIdentifier(identifier);
  if (!path) return nullptr;
  RefPtr<NSDictionary> attributes = NSFileManager::defaultManager()->attributesOfItemAtPath(*path, nullptr);
  return attributes ? dynamicRefCast<NSDate>(attributes->objectForKey(*NSFileModificationDate)) : nullptr;
}

void LXStorageHelper::setDataModificationDate(const Ref<NSDate>& date, const NSString& identifier) {
  RefPtr<NSString> path = pathForIdentifier(identifier);
  if (!path) return;
  RefPtr<NSError> error;
  Ref<NSDictionary> attributes = NSDictionary::create({{NSFileModificationDate, date}});
  if (!NSFileManager::defaultManager()->setAttributes(*attributes, *path, &error)) {
    LX_log<LXStorageHelper>("Error occurred when set modification date: %@", error);
  }
}

void LXStorageHelper::mkdirIfNecessary(const NSString& path) {
  Ref<NSFileManager> manager = NSFileManager::defaultManager();
  bool isDirectory = false;
  if (manager->fileExistsAtPath(path, &isDirectory)) {
    if (isDirectory) return;
    LX_log<LXStorageHelper>("Path is not a directory, delete it and mkdir: %@", path);
    RefPtr<NSError> removeError;
    if (!manager->removeItemAtPath(path, &removeError)) {
      LX_log<LXStorageHelper>("Error occurred while delete file: %@", removeError);
    }
  }
  RefPtr<NSError> createError;
  Ref<NSDictionary> attributes = NSDictionary::create({{NSFilePosixPermissions, NSNumber::numberWithInt(kPrivateFolder)}});
  if (!manager->createDirectoryAtPath(path, true, attributes.get(), &createError)) {
    LX_log<LXStorageHelper>("Error occurred while creating directory: %@", createError);
  }
}
