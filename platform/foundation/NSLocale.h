// Locales: the user's preferred languages.
//
// On this host the user's languages are the locale settings of the
// environment, read afresh on every call: first the colon-separated list in
// LANGUAGE, then the messages locale (the first of LC_ALL, LC_MESSAGES and
// LANG that is set). Each POSIX locale name becomes a BCP 47 tag the way the
// platform writes its languages: language, the script where the language is
// written in more than one (always for Chinese), and the region when the
// name has one.
//
//   LANGUAGE=zh_CN:en  LANG=de_DE.UTF-8  ->  ("zh-Hans-CN", "en", "de-DE")
#pragma once

#include <string>
#include <string_view>

#include "foundation/NSArray.h"
#include "foundation/NSObject.h"
#include "foundation/NSString.h"

class NSLocale final : public NSObject {
  NS_OBJECT_CLASS(NSLocale, NSObject)

 public:
  explicit NSLocale(CreateKey key) : NSObject(key) {}

  // The user's languages as BCP 47 tags (NSString), most preferred first,
  // without repeats; empty when the environment names none ("C" and "POSIX"
  // name no language).
  static Ref<NSArray> preferredLanguages();
};

// The locale that numbers are written in, as the environment names it now:
// the first of LC_ALL, LC_NUMERIC and LANG that is set and not empty
// ("de_DE.UTF-8"), or empty when none is. The messages locale plays no part.
[[nodiscard]] std::string NSNumericPOSIXLocale();

// One POSIX locale name as a BCP 47 tag; null for "C", "POSIX" and what is
// not a locale name. The codeset is dropped; the modifiers "@latin",
// "@cyrillic" and "@devanagari" give the script.
//
//   "zh_CN.UTF-8" -> "zh-Hans-CN"   "zh_TW" -> "zh-Hant-TW"   "en_US" -> "en-US"
//   "sr_RS@latin" -> "sr-Latn-RS"   "zh" -> "zh-Hans"         "de" -> "de"
[[nodiscard]] RefPtr<NSString> NSLanguageTagFromPOSIXLocale(std::string_view posixLocale);
