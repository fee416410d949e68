/*
 * Supplies the main bundle: an info dictionary built once from the build-time
 * kNSMainBundleBuildInfo record, and a resources folder found beside the running executable or
 * taken from the environment. The bundle is made on the first call to mainBundle and that same
 * object is returned afterwards.
 */
#include "foundation/NSBundle.h"

#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <string>

#include "base/NoDestructor.h"

const Ref<NSString>& kCFBundleIdentifierKey = NSStringConstant("CFBundleIdentifier");
const Ref<NSString>& kCFBundleVersionKey = NSStringConstant("CFBundleVersion");

// A program's build may define this (see tarvo_bundle_info in CMake); the
// layer's own definition is the fallback.
extern const NSBundleBuildInfo kNSMainBundleBuildInfo;
__attribute__((weak)) extern const NSBundleBuildInfo kNSMainBundleBuildInfo = {
    "org.tarvo.unbundled", "0", "0.0", "unbundled"};

namespace {

std::string executableFolder() {
  char path[PATH_MAX];
  // readlink writes no terminating null, so the returned length alone bounds the string; a failure
  // or empty result falls back to the working directory ".".
  const ssize_t length = readlink("/proc/self/exe", path, sizeof path - 1);
  if (length <= 0) return ".";
  std::string text(path, static_cast<std::size_t>(length));
  const auto slash = text.rfind('/');
  // For /opt/app/bin/tool this gives /opt/app/bin; a path without a slash falls back to ".".
  return slash == std::string::npos ? "." : text.substr(0, slash);
}

}  // namespace

Ref<NSBundle> NSBundle::create(Ref<NSDictionary> infoDictionary, std::string resourcePath) {
  return makeRef<NSBundle>(CreateKey(), std::move(infoDictionary), std::move(resourcePath));
}

Ref<NSBundle> NSBundle::mainBundle() {
  // The lambda runs only on the first call, and the initialization of a function-local static is
  // thread-safe in C++.
  static const NoDestructor<Ref<NSBundle>> bundle([] {
    const NSBundleBuildInfo& build = kNSMainBundleBuildInfo;
    std::vector<NSDictionary::Entry> info;
    auto add = [&](const char* key, const char* value) {
      // A null field in the build record leaves its key out of the dictionary instead of storing
      // an empty string.
      if (value) info.emplace_back(NSString::fromUTF8Lossy(key), NSString::fromUTF8Lossy(value));
    };
    add("CFBundleIdentifier", build.identifier);
    add("CFBundleVersion", build.version);
    add("CFBundleShortVersionString", build.shortVersion);
    add("CFBundleName", build.name);
    // Resources sit beside the program, in Resources/, as in a bundle; a
    // deployment may point elsewhere with NSBUNDLE_RESOURCES.
    std::string resources = executableFolder() + "/Resources";
    // When set at the first call, the variable replaces the default path wholly, even when it is
    // empty; later changes to it are not seen.
    if (const char* configured = std::getenv("NSBUNDLE_RESOURCES")) resources = configured;
    return create(NSDictionary::create(std::move(info)), std::move(resources));
  }());
  return *bundle;
}

RefPtr<NSString> NSBundle::bundleIdentifier() const {
  return infoDictionary_->objectForKeyOfClass<NSString>("CFBundleIdentifier");
}
