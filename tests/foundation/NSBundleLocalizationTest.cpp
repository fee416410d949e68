#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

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
      {"de_DE", "Hello"},                // de.lproj wins, but its table is unreadable: as if it were not there
      {"fr_FR:en", "Hello"},             // fr.lproj wins and has no such table: the development language's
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
  EXPECT_EQ(lookup("only-en"_ns, "value"_ns), "value");   // only the table found first is searched
  EXPECT_EQ(lookup("missing"_ns, none), "missing");        // no value: the key
  EXPECT_EQ(lookup("missing"_ns, ""_ns), "missing");
  EXPECT_EQ(lookup(none, "value"_ns), "value");
  EXPECT_EQ(lookup(none, none), "");
}

// Bundles laid out in other ways than the fixture above: each case names its
// localization folders and the greeting in each folder's table ("" for a
// folder without the table).
TEST(NSBundleLocalizationChoice, BestMatchThenDevelopmentLanguageThenBase) {
  using Folders = std::vector<std::pair<const char*, const char*>>;
  struct Case {
    const char* what;
    const char* languages;  // LANGUAGE
    Folders folders;
    const char* expected;
  } cases[] = {
      {"only Base", "en_US", {{"Base", "base"}}, "base"},
      {"only Base, Chinese user", "zh_CN", {{"Base", "base"}}, "base"},
      {"Base after the chosen one lacks the table", "zh_CN", {{"zh-Hans", ""}, {"Base", "base"}}, "base"},
      {"a language before Base", "zh_CN", {{"zh-Hans", "zh"}, {"Base", "base"}}, "zh"},
      {"only another language", "en_US", {{"zh-Hans", "zh"}}, "zh"},
      {"no language at all", nullptr, {{"zh-Hans", "zh"}}, "zh"},
      {"Base before an unmatched language", "en_US", {{"zh-Hans", "zh"}, {"Base", "base"}}, "base"},
      {"the development language before an unmatched one", "ja_JP", {{"de", "de"}, {"en", "en"}}, "en"},
      {"a matched language without the table does not fall to another", "de_DE",
       {{"de", ""}, {"zh-Hans", "zh"}}, "fallback"},
      {"another region of the same language", "en_US", {{"en-GB", "gb"}, {"zh-Hans", "zh"}}, "gb"},
      {"a region for the bare language", "en", {{"en-GB", "gb"}, {"fr", "fr"}}, "gb"},
      {"exact region before another region", "en_AU", {{"en-GB", "gb"}, {"en-AU", "au"}}, "au"},
      {"the shorter form before another region", "en_AU", {{"en-GB", "gb"}, {"en", "en"}}, "en"},
      {"folders with POSIX names", "zh_CN", {{"zh_CN", "cn"}, {"en", "en"}}, "cn"},
      {"folders with POSIX names, region", "en_GB", {{"en_GB", "gb"}, {"zh-Hans", "zh"}}, "gb"},
      {"another script is no match", "zh_TW", {{"zh-Hans", "hans"}, {"en", "en"}}, "en"},
      {"the script decides, not the region", "zh_HK", {{"zh-Hant", "hant"}, {"zh-Hans", "hans"}}, "hant"},
      {"the first preferred language with a match wins", "ja:zh_TW:de",
       {{"de", "de"}, {"zh-Hant-TW", "tw"}, {"en", "en"}}, "tw"},
      {"a name that is no language is never chosen", "en_US", {{"Resources", "odd"}, {"fr", "fr"}}, "fr"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TemporaryFolder resources;
    for (const auto& [folder, greeting] : c.folders) {
      const std::string path = std::string(folder) + ".lproj/";
      if (*greeting) {
        resources.write(path + "Table.strings", std::string(R"("greeting" = ")") + greeting + "\";");
      } else {
        resources.write(path + "Other.strings", "");
      }
    }
    ScopedLocaleEnvironment environment({{"LANGUAGE", c.languages}});
    const auto bundle = NSBundle::create(NSDictionary::create(), resources.path().string());
    EXPECT_EQ(bundle->localizedStringForKey("greeting"_ns, "fallback"_ns, "Table"_ns)->UTF8String(), c.expected);
  }
}

TEST(NSBundleLocalizationTables, ReadsUTF16TablesAndLogsARefusedTableOnce) {
  TemporaryFolder resources;
  // "greeting" = "你好"; as UTF-16, little-endian, behind a byte-order mark.
  std::string utf16 = "\xFF\xFE";
  for (char16_t unit : std::u16string(u"\"greeting\" = \"你好\";")) {
    utf16 += static_cast<char>(unit & 0xFF);
    utf16 += static_cast<char>(unit >> 8);
  }
  resources.write("zh-Hans.lproj/Table.strings", utf16);
  resources.write("en.lproj/Table.strings", R"("greeting" = )");
  const auto bundle = NSBundle::create(NSDictionary::create(), resources.path().string());
  auto greeting = [&] { return bundle->localizedStringForKey("greeting"_ns, "fallback"_ns, "Table"_ns)->UTF8String(); };
  {
    ScopedLocaleEnvironment environment({{"LANG", "zh_CN.UTF-8"}});
    EXPECT_EQ(greeting(), "你好");
  }
  ScopedLocaleEnvironment environment({{"LANG", "de_DE.UTF-8"}});  // only en.lproj is looked at
  testing::internal::CaptureStderr();
  EXPECT_EQ(greeting(), "fallback");
  EXPECT_EQ(greeting(), "fallback");
  const std::string log = testing::internal::GetCapturedStderr();
  const std::string refused = (resources.path() / "en.lproj/Table.strings").string();
  const auto first = log.find(refused);
  EXPECT_NE(first, std::string::npos) << log;
  EXPECT_EQ(log.find(refused, first + 1), std::string::npos) << log;
}

// Looks the greeting up while another thread keeps replacing the English
// table by a FIFO and back, in a child process that a hang would keep past
// the alarm; it exits with 0 when every answer was the table's or the
// fallback.
[[noreturn]] void lookUpWhileTheTableTurnsIntoAFIFO(const std::filesystem::path& resources) {
  ::alarm(10);
  const auto table = resources / "en.lproj" / "Table.strings";
  const auto replacement = resources / "en.lproj" / "replacement";
  std::atomic<bool> done = false;
  std::thread swapper([&] {
    while (!done) {
      std::ofstream(replacement) << R"("greeting" = "Hello";)";
      std::filesystem::rename(replacement, table);
      ::mkfifo(replacement.c_str(), 0600);
      std::filesystem::rename(replacement, table);
    }
  });
  const auto bundle = NSBundle::create(NSDictionary::create(), resources.string());
  int wrong = 0;
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(300);
  while (std::chrono::steady_clock::now() < end) {
    const std::string greeting = bundle->localizedStringForKey("greeting"_ns, "fallback"_ns, "Table"_ns)->UTF8String();
    if (greeting != "Hello" && greeting != "fallback") ++wrong;
  }
  done = true;
  swapper.join();
  std::_Exit(wrong == 0 ? 0 : 1);
}

// A FIFO where a table should be is passed over, also when it takes the
// table's place between the lookup's check of the path and its read.
TEST(NSBundleLocalizationTables, AFIFOInPlaceOfATableNeverBlocks) {
  TemporaryFolder resources;
  resources.write("en.lproj/Table.strings", R"("greeting" = "Hello";)");
  std::filesystem::create_directories(resources.path() / "zh-Hans.lproj");
  ASSERT_EQ(::mkfifo((resources.path() / "zh-Hans.lproj" / "Table.strings").c_str(), 0600), 0);
  {
    ScopedLocaleEnvironment environment({{"LANG", "zh_CN.UTF-8"}});
    EXPECT_EXIT(
        {
          ::alarm(10);
          const auto bundle = NSBundle::create(NSDictionary::create(), resources.path().string());
          const auto greeting = bundle->localizedStringForKey("greeting"_ns, "fallback"_ns, "Table"_ns);
          std::_Exit(greeting->UTF8String() == "Hello" ? 0 : 1);
        },
        testing::ExitedWithCode(0), "");
  }
  ScopedLocaleEnvironment environment({{"LANG", "en_US.UTF-8"}});
  EXPECT_EXIT(lookUpWhileTheTableTurnsIntoAFIFO(resources.path()), testing::ExitedWithCode(0), "");
}

TEST(NSBundleLocalizationWithoutResources, GivesTheValue) {
  ScopedLocaleEnvironment environment({{"LANG", "en_US.UTF-8"}});
  const auto bundle = NSBundle::create(NSDictionary::create(), "/nonexistent/Resources");
  EXPECT_EQ(bundle->localizedStringForKey("key"_ns, "value"_ns, "Table"_ns)->UTF8String(), "value");
}

}  // namespace
