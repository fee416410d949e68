#include <gtest/gtest.h>

#include "foundation/NSBundle.h"
#include "support/ScopedLocaleEnvironment.h"
#include "support/TemporaryFolder.h"

namespace {

class NSBundleLocalization : public testing::Test {
 protected:
  NSBundleLocalization() {
    resources_.write("en.lproj/Table.strings", R"("greeting" = "Hello"; "only-en" = "English only";)");
    resources_.write("zh-Hans.lproj/Table.strings", R"("greeting" = "你好";)");
    resources_.write("zh-Hans.lproj/Localizable.strings", R"("greeting" = "默认表";)");
    resources_.write("de.lproj/Table.strings", R"("greeting" = "Hallo")");  // no semicolon: unreadable
    resources_.write("fr.lproj/Other.strings", R"("greeting" = "Bonjour";)");  // no Table.strings
  }

  std::string lookup(RefPtr<NSString> key, RefPtr<NSString> value, RefPtr<NSString> table = "Table"_ns) const {
    return bundle_->localizedStringForKey(key, value, table)->UTF8String();
  }

  TemporaryFolder resources_;
  Ref<NSBundle> bundle_ = NSBundle::create(NSDictionary::create(), resources_.path().string());
};

TEST_F(NSBundleLocalization, ChoosesTheLocalizationOfTheFirstPreferredLanguageThatHasOne) {
  struct Case {
    const char* language;  // LANGUAGE
    const char* expected;
  } cases[] = {
      {"zh_CN", "你好"},                 // zh-Hans-CN, then zh-Hans
      {"zh", "你好"},                    // zh-Hans
      {"zh_TW", "Hello"},                // zh-Hant-TW, zh-Hant, zh: none, so the development language
      {"ja_JP:zh_SG", "你好"},           // ja has none, zh-Hans-SG falls back to zh-Hans
      {"en_GB", "Hello"},                // en
      {"de_DE", "fallback"},             // de.lproj wins, but its table is unreadable
      {"fr_FR:en", "fallback"},          // fr.lproj wins and has no such table
      {nullptr, "Hello"},                // no languages: the development language
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.language ? c.language : "(none)");
    ScopedLocaleEnvironment environment({{"LANGUAGE", c.language}});
    EXPECT_EQ(lookup("greeting"_ns, "fallback"_ns), c.expected);
  }
}

TEST_F(NSBundleLocalization, KeyValueAndTableArguments) {
  ScopedLocaleEnvironment environment({{"LANG", "zh_CN.UTF-8"}});
  RefPtr<NSString> none;
  EXPECT_EQ(lookup("greeting"_ns, none, none), "默认表");  // null table: "Localizable"
  EXPECT_EQ(lookup("greeting"_ns, none, ""_ns), "默认表");
  EXPECT_EQ(lookup("only-en"_ns, "value"_ns), "value");   // only the chosen localization is searched
  EXPECT_EQ(lookup("missing"_ns, none), "missing");        // no value: the key
  EXPECT_EQ(lookup("missing"_ns, ""_ns), "missing");
  EXPECT_EQ(lookup(none, "value"_ns), "value");
  EXPECT_EQ(lookup(none, none), "");
}

TEST(NSBundleLocalizationWithoutResources, GivesTheValue) {
  ScopedLocaleEnvironment environment({{"LANG", "en_US.UTF-8"}});
  const auto bundle = NSBundle::create(NSDictionary::create(), "/nonexistent/Resources");
  EXPECT_EQ(bundle->localizedStringForKey("key"_ns, "value"_ns, "Table"_ns)->UTF8String(), "value");
}

}  // namespace
