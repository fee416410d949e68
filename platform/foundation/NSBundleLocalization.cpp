// NSBundle's localized string tables.
//
// A bundle's localizations are the folders "<tag>.lproj" in its resources
// folder, named by BCP 47 tags ("en.lproj", "zh-Hans.lproj"). The one used is
// the first that exists among each preferred language and its shorter forms
// ("zh-Hans-CN", "zh-Hans", "zh"), then the development language "en".
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "foundation/NSBundle.h"
#include "foundation/NSLocale.h"
#include "foundation/NSStringsTable.h"

namespace {

constexpr std::string_view kDevelopmentLanguage = "en";

std::vector<std::string> localizationCandidates() {
  std::vector<std::string> candidates;
  const Ref<NSArray> languages = NSLocale::preferredLanguages();
  for (const auto& language : *languages) {
    std::string tag = language->description()->UTF8String();
    while (!tag.empty()) {
      candidates.push_back(tag);
      const auto dash = tag.rfind('-');
      tag.resize(dash == std::string::npos ? 0 : dash);
    }
  }
  candidates.emplace_back(kDevelopmentLanguage);
  return candidates;
}

// The folder of the localization in use, if the bundle has any.
std::optional<std::filesystem::path> localizationFolder(const std::string& resourcePath) {
  for (const auto& candidate : localizationCandidates()) {
    std::filesystem::path folder = std::filesystem::path(resourcePath) / (candidate + ".lproj");
    std::error_code error;
    if (std::filesystem::is_directory(folder, error)) return folder;
  }
  return std::nullopt;
}

RefPtr<NSDictionary> readTable(const std::filesystem::path& file) {
  std::ifstream stream(file, std::ios::binary);
  if (!stream) return nullptr;
  std::ostringstream text;
  text << stream.rdbuf();
  if (stream.bad()) return nullptr;
  return NSStringsTableFromUTF8(text.view());
}

}  // namespace

Ref<NSString> NSBundle::localizedStringForKey(const RefPtr<NSString>& key, const RefPtr<NSString>& value,
                                              const RefPtr<NSString>& tableName) const {
  const bool hasValue = value && value->length() > 0;
  if (!key) return hasValue ? Ref<NSString>::adopt(value) : NSString::create();

  const std::string table = tableName && tableName->length() > 0 ? tableName->UTF8String() : "Localizable";
  if (const auto folder = localizationFolder(resourcePath_)) {
    if (auto entries = readTable(*folder / (table + ".strings"))) {
      if (auto text = dynamicRefCast<NSString>(entries->objectForKey(*key))) return Ref<NSString>::adopt(text);
    }
  }
  return hasValue ? Ref<NSString>::adopt(value) : Ref<NSString>::adopt(key);
}
