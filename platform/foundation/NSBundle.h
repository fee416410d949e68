// Bundles. The main bundle is the running program: its information
// dictionary is filled at build time (see the CMake function
// tarvo_bundle_info), and its resources folder holds the string tables.
#pragma once

#include <string>

#include "foundation/NSDictionary.h"
#include "foundation/NSObject.h"
#include "foundation/NSString.h"

// What a program's build says about it; programs that set nothing get the
// defaults of the Foundation layer.
struct NSBundleBuildInfo {
  const char* identifier;
  const char* version;       // "CFBundleVersion"
  const char* shortVersion;  // "CFBundleShortVersionString"
  const char* name;          // "CFBundleName"
};

class NSBundle final : public NSObject {
  NS_OBJECT_CLASS(NSBundle, NSObject)

 public:
  NSBundle(CreateKey key, Ref<NSDictionary> infoDictionary, std::string resourcePath)
      : NSObject(key), infoDictionary_(std::move(infoDictionary)), resourcePath_(std::move(resourcePath)) {}

  static Ref<NSBundle> mainBundle();
  static Ref<NSBundle> create(Ref<NSDictionary> infoDictionary, std::string resourcePath);

  const Ref<NSDictionary>& infoDictionary() const { return infoDictionary_; }
  // "CFBundleIdentifier" when it is a string.
  RefPtr<NSString> bundleIdentifier() const;
  // The folder of the bundle's resources, without a trailing slash.
  const std::string& resourcePath() const { return resourcePath_; }

  // The text of `key` in the string table `tableName` ("Localizable" when
  // null or empty) of the localization that best suits the user's preferred
  // languages, else of the development language, else of Base.lproj; else
  // `value`, or `key` itself when `value` is null or empty. The table is
  // read from disk on every call (see NSStringsTable.h for its format and
  // NSBundleLocalization.cpp or docs/localization.md for the folders).
  Ref<NSString> localizedStringForKey(const RefPtr<NSString>& key, const RefPtr<NSString>& value,
                                      const RefPtr<NSString>& tableName) const;

 private:
  Ref<NSDictionary> infoDictionary_;
  std::string resourcePath_;
};

// Info keys.
extern const Ref<NSString>& kCFBundleIdentifierKey;  // "CFBundleIdentifier"
extern const Ref<NSString>& kCFBundleVersionKey;     // "CFBundleVersion"
