/*
 * This turns POSIX locale names from the environment into BCP 47 language tags with ICU, and reads
 * the locale variables for messages and numbers. NSLanguageTagFromPOSIXLocale strips the modifier
 * and codeset, canonicalizes the rest, and takes the language, script and region. It finds the
 * likely script through ICU's subtag data and keeps it only for languages that ICU's available
 * locales list under more than one script. preferredLanguages feeds it each LANGUAGE entry and
 * then the first set messages variable, skipping names that give no tag and tags already seen.
 */
#include "foundation/NSLocale.h"

#include <unicode/uloc.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace {

// ICU's locale fields are at most this long (ULOC_FULLNAME_CAPACITY).
constexpr int32_t kCapacity = ULOC_FULLNAME_CAPACITY;

using LocaleField = int32_t (*)(const char*, char*, int32_t, UErrorCode*);

// This runs one ICU field getter into a fixed buffer. An error, an empty result, or a result that
// fills the buffer gives an empty string, which callers treat as absent.
std::string icuField(LocaleField field, const std::string& localeID) {
  char buffer[kCapacity] = {};
  UErrorCode status = U_ZERO_ERROR;
  const int32_t length = field(localeID.c_str(), buffer, kCapacity, &status);
  if (U_FAILURE(status) || length <= 0 || length >= kCapacity) return {};
  return std::string(buffer, static_cast<std::size_t>(length));
}

// Languages that ICU's locale data lists under two scripts or more (zh with
// Hans and Hant, sr with Cyrl and Latn, ...): the platform writes the script
// in their tags.
bool isWrittenInSeveralScripts(const std::string& language) {
  // This is built once, on the first call, from every locale ICU lists as available, by collecting
  // the scripts named under each language.
  static const std::set<std::string> languages = [] {
    std::map<std::string, std::set<std::string>> scripts;
    for (int32_t i = 0, count = uloc_countAvailable(); i < count; ++i) {
      const std::string id = uloc_getAvailable(i);
      const std::string script = icuField(uloc_getScript, id);
      if (!script.empty()) scripts[icuField(uloc_getLanguage, id)].insert(script);
    }
    std::set<std::string> several;
    for (const auto& [name, set] : scripts) {
      if (set.size() > 1) several.insert(name);
    }
    return several;
  }();
  return languages.contains(language);
}

// glibc's modifiers that name a script.
std::string scriptOfModifier(std::string_view modifier) {
  if (modifier == "latin") return "Latn";
  if (modifier == "cyrillic") return "Cyrl";
  if (modifier == "devanagari") return "Deva";
  return {};
}

bool isLocaleNameCharacter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
}

}  // namespace

RefPtr<NSString> NSLanguageTagFromPOSIXLocale(std::string_view posixLocale) {
  // language[_territory][.codeset][@modifier]
  std::string_view modifier;
  // Example: "sr_RS.UTF-8@latin" leaves "sr_RS" with the modifier "latin". The modifier is split
  // off first because it follows the codeset.
  if (const auto at = posixLocale.find('@'); at != std::string_view::npos) {
    modifier = posixLocale.substr(at + 1);
    posixLocale = posixLocale.substr(0, at);
  }
  if (const auto dot = posixLocale.find('.'); dot != std::string_view::npos) posixLocale = posixLocale.substr(0, dot);
  if (posixLocale.empty() || posixLocale == "C" || posixLocale == "POSIX") return nullptr;
  // Only letters, digits, '_' and '-' may reach ICU, in a name short enough for its buffer.
  if (posixLocale.size() >= kCapacity || !std::ranges::all_of(posixLocale, isLocaleNameCharacter)) return nullptr;

  const std::string canonical = icuField(uloc_canonicalize, std::string(posixLocale));
  const std::string language = icuField(uloc_getLanguage, canonical);
  if (language.empty()) return nullptr;
  std::string script = icuField(uloc_getScript, canonical);
  const std::string region = icuField(uloc_getCountry, canonical);
  // A script written in the name itself wins over one given by the modifier.
  if (script.empty()) script = scriptOfModifier(modifier);

  // The likely script of what the name says: zh_TW is written in Hant.
  std::string id = language;
  if (!script.empty()) id += "_" + script;
  if (!region.empty()) id += "_" + region;
  // For zh_TW the likely-subtags lookup supplies Hant. It may supply a script for "de" too, but
  // the next step keeps the script only for languages that isWrittenInSeveralScripts accepts.
  const std::string likelyScript = icuField(uloc_getScript, icuField(uloc_addLikelySubtags, id));

  std::string tagged = language;
  if (!likelyScript.empty() && isWrittenInSeveralScripts(language)) tagged += "_" + likelyScript;
  if (!region.empty()) tagged += "_" + region;
  char tag[kCapacity] = {};
  UErrorCode status = U_ZERO_ERROR;
  // Strict conversion fails instead of building a tag from ill-formed parts, and the result is
  // then null.
  const int32_t length = uloc_toLanguageTag(tagged.c_str(), tag, kCapacity, /*strict=*/true, &status);
  if (U_FAILURE(status) || length <= 0 || length >= kCapacity) return nullptr;
  return NSString::fromUTF8(std::string_view(tag, static_cast<std::size_t>(length)));
}

Ref<NSArray> NSLocale::preferredLanguages() {
  std::vector<std::string_view> names;
  // LANGUAGE entries keep their order. An empty entry between two colons gives no tag and is
  // skipped later.
  if (const char* list = std::getenv("LANGUAGE")) {
    std::string_view rest = list;
    while (!rest.empty()) {
      const auto colon = rest.find(':');
      names.push_back(rest.substr(0, colon));
      rest = colon == std::string_view::npos ? std::string_view() : rest.substr(colon + 1);
    }
  }
  for (const char* variable : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    const char* value = std::getenv(variable);
    if (value && *value) {
      names.push_back(value);
      break;
    }
  }

  std::vector<Ref<NSObject>> languages;
  for (std::string_view name : names) {
    RefPtr<NSString> tag = NSLanguageTagFromPOSIXLocale(name);
    if (!tag) continue;
    // Duplicates are compared by tag, so "de_DE" and "de_DE.UTF-8" give one entry, placed where
    // the first appeared.
    const bool seen = std::ranges::any_of(languages, [&](const Ref<NSObject>& other) { return other->isEqual(*tag); });
    if (!seen) languages.push_back(Ref<NSString>::adopt(std::move(tag)));
  }
  return NSArray::create(std::move(languages));
}

std::string NSNumericPOSIXLocale() {
  // LC_ALL wins over LC_NUMERIC, which wins over LANG; an empty value counts as unset.
  for (const char* variable : {"LC_ALL", "LC_NUMERIC", "LANG"}) {
    const char* value = std::getenv(variable);
    if (value && *value) return value;
  }
  return {};
}
