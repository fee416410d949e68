// NSBundle's localized string tables.
//
// A bundle's localizations are the folders "<name>.lproj" in its resources
// folder, named by BCP 47 tags or POSIX locale names ("en.lproj",
// "zh-Hans.lproj", "zh_CN.lproj"), beside the language-neutral "Base.lproj".
// A table is looked for in these folders, in this order, and the first one
// found that can be read is used (docs/localization.md):
//
//   1. the localization that best matches the user's preferred languages,
//   2. the one that best matches the development language "en",
//   3. Base.lproj,
//   4. when neither 1 nor 2 found one, the bundle's first localization by
//      name, so that a bundle with a single language is used whatever the
//      user's languages.
#include <algorithm>
#include <filesystem>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "foundation/NSBundle.h"
#include "foundation/NSData.h"
#include "foundation/NSLocale.h"
#include "foundation/NSLog.h"
#include "foundation/NSStringsTable.h"

namespace {

constexpr std::string_view kDevelopmentLanguage = "en";
constexpr std::string_view kBaseLocalization = "Base";
constexpr std::string_view kLocalizationSuffix = ".lproj";

// A localization folder and the language tag its name stands for, written
// as the user's preferred languages are (language, the script where the
// language has several, region).
struct Localization {
  std::string folderName;  // without ".lproj"
  std::string tag;
};

// The bundle's localizations (Base.lproj and names that are no language
// left out), sorted by folder name.
std::vector<Localization> bundleLocalizations(const std::filesystem::path& resources) {
  std::vector<Localization> localizations;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(resources, error)) {
    const std::string name = entry.path().filename().string();
    if (!name.ends_with(kLocalizationSuffix) || !entry.is_directory(error)) continue;
    std::string folderName = name.substr(0, name.size() - kLocalizationSuffix.size());
    if (folderName == kBaseLocalization) continue;
    if (RefPtr<NSString> tag = NSLanguageTagFromPOSIXLocale(folderName)) {
      localizations.push_back({std::move(folderName), tag->UTF8String()});
    }
  }
  std::ranges::sort(localizations, {}, &Localization::folderName);
  return localizations;
}

// The language and script of a tag, without its region: "zh-Hans-CN" ->
// "zh-Hans", "en-GB" -> "en".
std::string_view withoutRegion(std::string_view tag) {
  const auto first = tag.find('-');
  if (first == std::string_view::npos) return tag;
  const auto second = tag.find('-', first + 1);
  const std::size_t subtag = (second == std::string_view::npos ? tag.size() : second) - first - 1;
  return tag.substr(0, subtag == 4 ? second : first);  // a four-letter subtag is the script
}

// How well a localization serves a language; lower is better, none when it
// does not (another language or another script).
std::optional<int> matchRank(std::string_view language, std::string_view localization) {
  if (localization == language) return 0;
  if (localization == withoutRegion(language)) return 1;  // "en" for "en-GB"
  if (withoutRegion(localization) == withoutRegion(language)) return 2;  // "en-GB" for "en-US" or "en"
  return std::nullopt;
}

// The best localization for one language; the first by name among equals.
const Localization* bestMatch(std::string_view language, const std::vector<Localization>& localizations) {
  const Localization* best = nullptr;
  int bestRank = 0;
  for (const auto& localization : localizations) {
    const auto rank = matchRank(language, localization.tag);
    if (rank && (!best || *rank < bestRank)) {
      best = &localization;
      bestRank = *rank;
    }
  }
  return best;
}

// The folders a table is looked for in, in order (see the top of the file).
std::vector<std::string> searchFolders(const std::filesystem::path& resources) {
  const std::vector<Localization> localizations = bundleLocalizations(resources);
  const Localization* preferred = nullptr;
  const Ref<NSArray> languages = NSLocale::preferredLanguages();
  for (const auto& language : *languages) {
    if ((preferred = bestMatch(language->description()->UTF8String(), localizations))) break;
  }
  const Localization* development = bestMatch(kDevelopmentLanguage, localizations);

  std::vector<std::string> folders;
  auto add = [&](std::string_view name) {
    if (std::ranges::find(folders, name) == folders.end()) folders.emplace_back(name);
  };
  if (preferred) add(preferred->folderName);
  if (development) add(development->folderName);
  add(kBaseLocalization);
  if (!preferred && !development && !localizations.empty()) add(localizations.front().folderName);
  return folders;
}

// A table file's entries, or why there are none.
struct TableReading {
  RefPtr<NSDictionary> entries;
  const char* fault = nullptr;
};

// The read never waits: a FIFO put in the table's place after the lookup
// looked at the path is refused, not waited on for a writer.
TableReading readTable(const std::filesystem::path& file) {
  RefPtr<NSData> bytes = NSData::dataWithContentsOfFile(*NSString::fromUTF8Lossy(file.string()));
  if (!bytes) return {nullptr, "cannot be read as a regular file"};
  RefPtr<NSDictionary> entries = NSStringsTableFromBytes(bytes->stringView());
  if (!entries) return {nullptr, "is not a valid strings table (UTF-8 or UTF-16 with a byte-order mark)"};
  return {std::move(entries), nullptr};
}

// Tables are read on every lookup; a refused one is reported the first time
// only, so that a broken file does not flood the log.
void reportRefusedTableOnce(const std::filesystem::path& file, const char* fault) {
  static std::mutex mutex;
  static std::set<std::filesystem::path> reported;
  {
    const std::lock_guard lock(mutex);
    if (!reported.insert(file).second) return;
  }
  NSLog("String table %s %s; it is passed over", file.string(), fault);
}

// The first table named `table` that the search folders hold and that can
// be read; a table that cannot be read counts as missing.
RefPtr<NSDictionary> findTable(const std::filesystem::path& resources, const std::string& table) {
  for (const auto& folder : searchFolders(resources)) {
    const auto file = resources / (folder + std::string(kLocalizationSuffix)) / (table + ".strings");
    std::error_code error;
    if (!std::filesystem::is_regular_file(file, error)) continue;
    TableReading reading = readTable(file);
    if (reading.entries) return std::move(reading.entries);
    reportRefusedTableOnce(file, reading.fault);
  }
  return nullptr;
}

}  // namespace

Ref<NSString> NSBundle::localizedStringForKey(const RefPtr<NSString>& key, const RefPtr<NSString>& value,
                                              const RefPtr<NSString>& tableName) const {
  const bool hasValue = value && value->length() > 0;
  if (!key) return hasValue ? Ref<NSString>::adopt(value) : NSString::create();

  const std::string table = tableName && tableName->length() > 0 ? tableName->UTF8String() : "Localizable";
  if (auto entries = findTable(resourcePath_, table)) {
    if (auto text = dynamicRefCast<NSString>(entries->objectForKey(*key))) return Ref<NSString>::adopt(text);
  }
  return hasValue ? Ref<NSString>::adopt(value) : Ref<NSString>::adopt(key);
}
