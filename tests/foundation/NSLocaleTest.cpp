/*
 * Tests how POSIX locale names turn into language tags, and how the list of preferred languages is
 * built from the locale variables. The first test feeds names straight to
 * NSLanguageTagFromPOSIXLocale. The second sets variables through ScopedLocaleEnvironment for each
 * case, reads NSLocale::preferredLanguages through a helper that turns each entry into its
 * description text, and compares the whole ordered list.
 */
#include "foundation/NSLocale.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/ScopedLocaleEnvironment.h"

namespace {

TEST(NSLocale, LanguageTagFromPOSIXLocale) {
  // Each case pairs a POSIX name with the expected tag. The names cover script inference for
  // Chinese and Serbian, codeset and modifier suffixes, and names that must give no tag: C, POSIX,
  // empty, a lone codeset, a path and one with a space.
  struct Case {
    const char* posix;
    const char* tag;  // null: no language
  } cases[] = {
      {"zh_CN", "zh-Hans-CN"},
      {"zh_CN.UTF-8", "zh-Hans-CN"},
      {"zh_TW", "zh-Hant-TW"},
      {"zh_HK.UTF-8", "zh-Hant-HK"},
      {"zh_SG", "zh-Hans-SG"},
      {"zh", "zh-Hans"},
      {"zh-hans", "zh-Hans"},  // written the platform's way, whatever the case
      {"zh_Hant", "zh-Hant"},
      {"en_US.UTF-8", "en-US"},
      {"en", "en"},
      {"de_DE.ISO-8859-1@euro", "de-DE"},
      {"pt_BR", "pt-BR"},
      {"sr_RS", "sr-Cyrl-RS"},
      {"sr_RS@latin", "sr-Latn-RS"},
      {"C", nullptr},
      {"C.UTF-8", nullptr},
      {"POSIX", nullptr},
      {"", nullptr},
      {".UTF-8", nullptr},
      {"../../etc", nullptr},
      {"en US", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.posix);
    RefPtr<NSString> tag = NSLanguageTagFromPOSIXLocale(c.posix);
    if (!c.tag) {
      // The streamed message is only evaluated when the expectation fails, that is when tag is
      // non-null, so dereferencing it there prints the unexpected tag.
      EXPECT_EQ(tag, nullptr) << tag->UTF8String();
      continue;
    }
    // ASSERT ends the test here, so the next line never dereferences a null tag.
    ASSERT_NE(tag, nullptr);
    EXPECT_EQ(tag->UTF8String(), c.tag);
  }
}

std::vector<std::string> preferredLanguages() {
  std::vector<std::string> out;
  const Ref<NSArray> languages = NSLocale::preferredLanguages();
  // description() gives each entry's text, so the list compares as plain strings.
  for (const auto& language : *languages) out.push_back(language->description()->UTF8String());
  return out;
}

TEST(NSLocale, PreferredLanguagesFollowTheLocaleVariablesInOrder) {
  using Languages = std::vector<std::string>;
  struct Case {
    const char* what;
    std::initializer_list<ScopedLocaleEnvironment::Setting> settings;
    Languages expected;
  } cases[] = {
      {"nothing set", {}, Languages{}},
      {"C locale", {{"LANG", "C.UTF-8"}}, Languages{}},
      {"LANG alone", {{"LANG", "zh_CN.UTF-8"}}, {"zh-Hans-CN"}},
      {"LC_MESSAGES over LANG", {{"LANG", "de_DE.UTF-8"}, {"LC_MESSAGES", "zh_TW.UTF-8"}}, {"zh-Hant-TW"}},
      {"LC_ALL over LC_MESSAGES",
       {{"LANG", "de_DE.UTF-8"}, {"LC_MESSAGES", "zh_TW.UTF-8"}, {"LC_ALL", "en_US.UTF-8"}},
       {"en-US"}},
      {"empty LC_ALL is not set", {{"LC_ALL", ""}, {"LANG", "fr_FR"}}, {"fr-FR"}},
      {"LANGUAGE list first, then the messages locale",
       {{"LANGUAGE", "zh_CN:en"}, {"LANG", "de_DE.UTF-8"}},
       {"zh-Hans-CN", "en", "de-DE"}},
      {"repeats and unusable entries dropped",
       {{"LANGUAGE", "en_US::C:zh_CN:en_US"}, {"LANG", "zh_CN.UTF-8"}},
       {"en-US", "zh-Hans-CN"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // It is constructed inside the loop, so it is destroyed at the end of each iteration before
    // the next case builds its own.
    ScopedLocaleEnvironment environment(c.settings);
    EXPECT_EQ(preferredLanguages(), c.expected);
  }
}

}  // namespace
