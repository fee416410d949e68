#include "foundation/NSStringsTable.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

namespace {

using Entries = std::map<std::u16string, std::u16string>;

std::optional<Entries> entriesOf(std::string_view text) {
  RefPtr<NSDictionary> table = NSStringsTableFromUTF8(text);
  if (!table) return std::nullopt;
  Entries out;
  for (const auto& [key, value] : *table) {
    auto* keyText = dynamic_cast<NSString*>(key.get());
    auto* valueText = dynamic_cast<NSString*>(value.get());
    if (!keyText || !valueText) {
      ADD_FAILURE() << "an entry that is not two strings";
      return std::nullopt;
    }
    out[keyText->units()] = valueText->units();
  }
  return out;
}

TEST(NSStringsTable, ReadsEntriesCommentsAndEscapes) {
  struct Case {
    const char* what;
    std::string_view text;
    Entries expected;
  } cases[] = {
      {"empty", "", {}},
      {"only blanks and comments", " \n/* c */ // d\n\t", {}},
      {"one entry", R"("a" = "b";)", {{u"a", u"b"}}},
      {"no blanks", R"("a"="b";"c"="d";)", {{u"a", u"b"}, {u"c", u"d"}}},
      {"comments between tokens", "\"a\" /*x*/ = // y\n \"b\" /**/ ;", {{u"a", u"b"}}},
      {"escapes", R"("q\"b\\n\nt\tr\r" = "\U4E2D\U00e9";)", {{u"q\"b\\n\nt\tr\r", u"中é"}}},
      {"UTF-8 text and line breaks kept", "\"DNS failed.\" = \"DNS 解析失败，\n无效。\";",
       {{u"DNS failed.", u"DNS 解析失败，\n无效。"}}},
      {"format directives are plain text", R"("x %@" = "y %@ %d";)", {{u"x %@", u"y %@ %d"}}},
      {"byte-order mark", "\xEF\xBB\xBF\"a\" = \"b\";", {{u"a", u"b"}}},
      {"empty key and value", R"("" = "";)", {{u"", u""}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto entries = entriesOf(c.text);
    ASSERT_TRUE(entries.has_value());
    EXPECT_EQ(*entries, c.expected);
  }
}

TEST(NSStringsTable, RejectsTheWholeTableOnAnyFault) {
  const std::string_view cases[] = {
      R"("a" = "b")",              // no semicolon
      R"("a" = "b";;)",            // stray semicolon
      R"("a" "b";)",               // no equals sign
      R"(a = "b";)",               // unquoted key
      R"("a" = b;)",               // unquoted value
      R"("a" = "b;)",              // unterminated value
      R"("a" = "b"; "c" = )",      // cut short
      R"("a" = "\x";)",            // unknown escape
      R"("a" = "\U12";)",          // short \U
      R"("a" = "\U12G4";)",        // not hex
      R"("a" = "\)",               // escape at the end
      R"("a" = "b"; /* open)",     // unterminated comment
      R"("a" = "b"; "a" = "c";)",  // key given twice
      "\"a\" = \"\xC3\x28\";",     // not UTF-8
      "\"a\" = \"b\"; \x01",       // stray byte
      R"({"a": "b"})",             // another format
  };
  for (std::string_view text : cases) {
    SCOPED_TRACE(text);
    EXPECT_EQ(NSStringsTableFromUTF8(text), nullptr);
  }
}

}  // namespace
