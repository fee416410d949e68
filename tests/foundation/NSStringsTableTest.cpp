/*
 * Tests the reader of strings tables, which are texts of quoted key = value; entries with
 * comments, read into dictionaries of strings. Text arrives either as UTF-8 through
 * NSStringsTableFromUTF8 or as raw bytes through NSStringsTableFromBytes, which also accepts
 * UTF-16 behind a byte-order mark. entriesOf runs either reader and turns the result into a sorted
 * map for comparison. A fault anywhere in the text makes the reader return null for the whole
 * table.
 */
#include "foundation/NSStringsTable.h"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>

namespace {

using Entries = std::map<std::u16string, std::u16string>;

// Null from the reader becomes nullopt, so a refused table differs from an empty one. An entry
// whose key or value is not a string fails the test and also gives nullopt.
std::optional<Entries> entriesOf(std::string_view text, RefPtr<NSDictionary> (*read)(std::string_view) = NSStringsTableFromUTF8) {
  RefPtr<NSDictionary> table = read(text);
  if (!table) return std::nullopt;
  Entries out;
  for (const auto& [key, value] : *table) {
    auto* keyText = dynamic_cast<NSString*>(key.get());
    auto* valueText = dynamic_cast<NSString*>(value.get());
    if (!keyText || !valueText) {
      ADD_FAILURE() << "an entry that is not two strings";
      return std::nullopt;
    }
    // units() gives the UTF-16 code units, so keys and values compare exactly, escapes and line
    // breaks included.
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
    // An empty or comment-only text must give an empty map, not nullopt, so the value is asserted
    // before it is compared.
    ASSERT_TRUE(entries.has_value());
    EXPECT_EQ(*entries, c.expected);
  }
}

TEST(NSStringsTable, RejectsTheWholeTableOnAnyFault) {
  // Each text has one fault, noted beside it, and must give null rather than a table of the
  // entries read before the fault; a key given twice counts as a fault too.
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

// `text` (ASCII and UTF-16 escapes only) as UTF-16 bytes behind a byte-order
// mark.
std::string utf16Bytes(std::u16string_view text, bool bigEndian) {
  std::string bytes;
  // The mark U+FEFF goes first, then each unit is split into its high and low byte and written in
  // the chosen order; for example the mark comes out as FE FF big-endian and FF FE little-endian.
  for (char16_t unit : std::u16string(1, u'\uFEFF') + std::u16string(text)) {
    const char high = static_cast<char>(unit >> 8), low = static_cast<char>(unit & 0xFF);
    bytes += bigEndian ? high : low;
    bytes += bigEndian ? low : high;
  }
  return bytes;
}

TEST(NSStringsTable, FileBytesInUTF8OrUTF16WithAByteOrderMark) {
  // The table mixes a comment, non-ASCII text, a character beyond the BMP that needs a surrogate
  // pair, and a \U escape, and all four encodings must read to the same entries.
  const std::u16string table = u"/* \u4E2D */ \"a\" = \"\u4E2D\U0001F600\";\n\"b\" = \"\\U00e9\";";
  const Entries expected = {{u"a", u"\u4E2D\U0001F600"}, {u"b", u"\u00e9"}};
  struct Case {
    const char* what;
    std::string bytes;
  } cases[] = {
      {"UTF-16, little-endian", utf16Bytes(table, false)},
      {"UTF-16, big-endian", utf16Bytes(table, true)},
      {"UTF-8", utf8FromUTF16(table)},
      {"UTF-8 with a byte-order mark", "\xEF\xBB\xBF" + utf8FromUTF16(table)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto entries = entriesOf(c.bytes, NSStringsTableFromBytes);
    ASSERT_TRUE(entries.has_value());
    EXPECT_EQ(*entries, expected);
  }
  // UTF-16 bytes that hold only the byte-order mark read as an empty table, not as a refusal.
  EXPECT_EQ(entriesOf(utf16Bytes(u"", false), NSStringsTableFromBytes), Entries{});
}

TEST(NSStringsTable, RefusesBytesThatAreNoTextOrNoTable) {
  // Each must give null: bytes that do not decode as UTF-16, decoded text that is no table, and
  // UTF-16 without its mark.
  const std::string cases[] = {
      utf16Bytes(u"\"a\" = \"b\";", false) + "x",          // an odd number of bytes
      utf16Bytes(u"\"a\" = \"\xD800\";", false),            // a lone high surrogate
      utf16Bytes(u"\"a\" = \"\xDC00" u"b\";", true),          // a lone low surrogate
      utf16Bytes(u"\"a\" = \"b\"", true),                  // valid UTF-16, no table
      utf16Bytes(u"\"a\" = \"b\";", false).substr(2),      // UTF-16 without the mark
  };
  for (const auto& bytes : cases) {
    // PrintToString shows the bytes escaped, since many of them are not printable.
    SCOPED_TRACE(testing::PrintToString(bytes));
    EXPECT_EQ(NSStringsTableFromBytes(bytes), nullptr);
  }
}

}  // namespace
