/*
 * Turns the bytes or UTF-8 text of a string table into a dictionary. The two public entry points
 * strip a byte-order mark and convert to UTF-16 units, then one Parser walks those units with a
 * single forward-moving cursor and collects key and value entries. Any failure along the way (bad
 * encoding, bad syntax, an unclosed comment or string, a repeated key) yields null instead of a
 * partial table.
 */
#include "foundation/NSStringsTable.h"

#include <unicode/utf16.h>

#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include "foundation/NSString.h"

namespace {

// Meant for one pass over one text: position_ only moves forward and is never reset.
class Parser {
 public:
  explicit Parser(std::u16string_view text) : text_(text) {}

  // False when the text is not a valid table; `entries` is then partial and
  // must be dropped.
  bool parse(std::vector<NSDictionary::Entry>& entries) {
    // Keys are compared as raw UTF-16 units, so a precomposed and a decomposed spelling of the
    // same word count as different keys.
    std::unordered_set<std::u16string> keys;
    for (;;) {
      // Blanks and comments are skipped before the end test, so a trailing comment is allowed, and
      // an empty text succeeds with no entries.
      if (!skipBlanksAndComments()) return false;
      if (atEnd()) return true;
      auto key = quoted();
      if (!key || !skipBlanksAndComments() || !take(u'=') || !skipBlanksAndComments()) return false;
      auto value = quoted();
      if (!value || !skipBlanksAndComments() || !take(u';')) return false;
      // The duplicate test comes only after the whole entry, ';' included, has been read.
      if (!keys.insert(*key).second) return false;
      entries.emplace_back(NSString::create(std::move(*key)), NSString::create(std::move(*value)));
    }
  }

 private:
  bool atEnd() const { return position_ >= text_.size(); }
  bool startsWith(std::u16string_view prefix) const { return text_.substr(position_).starts_with(prefix); }

  bool take(char16_t c) {
    if (atEnd() || text_[position_] != c) return false;
    ++position_;
    return true;
  }

  // False only for a block comment that never ends.
  bool skipBlanksAndComments() {
    while (!atEnd()) {
      const char16_t c = text_[position_];
      // Only these four characters count as blanks; any other, such as a form feed, stops the
      // skipping, and quoted() then fails on it.
      if (c == u' ' || c == u'\t' || c == u'\n' || c == u'\r') {
        ++position_;
      } else if (startsWith(u"//")) {
        const auto end = text_.find(u'\n', position_);
        // A line comment with no newline after it runs to the end of the text.
        position_ = end == std::u16string_view::npos ? text_.size() : end + 1;
      } else if (startsWith(u"/*")) {
        const auto end = text_.find(u"*/", position_ + 2);
        if (end == std::u16string_view::npos) return false;
        position_ = end + 2;
      } else {
        break;
      }
    }
    return true;
  }

  static std::optional<char16_t> hexValue(char16_t c) {
    if (c >= u'0' && c <= u'9') return static_cast<char16_t>(c - u'0');
    if (c >= u'a' && c <= u'f') return static_cast<char16_t>(c - u'a' + 10);
    if (c >= u'A' && c <= u'F') return static_cast<char16_t>(c - u'A' + 10);
    return std::nullopt;
  }

  std::optional<char16_t> escape() {
    if (atEnd()) return std::nullopt;
    // The cursor moves past the escape letter before the switch, so the \U digits are read from
    // the next unit.
    switch (text_[position_++]) {
      case u'"': return u'"';
      case u'\\': return u'\\';
      case u'n': return u'\n';
      case u't': return u'\t';
      case u'r': return u'\r';
      case u'U': {
        char16_t unit = 0;
        for (int i = 0; i < 4; ++i) {
          const auto digit = atEnd() ? std::nullopt : hexValue(text_[position_++]);
          if (!digit) return std::nullopt;
          // Each digit shifts the unit left by four bits: \U00e9 gives 0, 0, 0xE and 0x9, so the
          // unit is 0x00E9.
          unit = static_cast<char16_t>(unit << 4 | *digit);
        }
        return unit;
      }
      default: return std::nullopt;
    }
  }

  std::optional<std::u16string> quoted() {
    if (!take(u'"')) return std::nullopt;
    std::u16string out;
    // Raw line breaks are kept as they are, which is how keys and values span lines.
    while (!atEnd()) {
      const char16_t c = text_[position_++];
      if (c == u'"') return out;
      if (c != u'\\') {
        out += c;
        continue;
      }
      const auto unit = escape();
      if (!unit) return std::nullopt;
      out += *unit;
    }
    return std::nullopt;  // no closing quote
  }

  std::u16string_view text_;
  std::size_t position_ = 0;
};

// UTF-16 text after its byte-order mark; null when the bytes are not an
// even number or a surrogate is unpaired.
std::optional<std::u16string> utf16FromBytes(std::string_view bytes, bool bigEndian) {
  // An odd count cannot be split into whole units.
  if (bytes.size() % 2 != 0) return std::nullopt;
  std::u16string units;
  units.reserve(bytes.size() / 2);
  for (std::size_t i = 0; i < bytes.size(); i += 2) {
    const auto first = static_cast<unsigned char>(bytes[i]), second = static_cast<unsigned char>(bytes[i + 1]);
    // For example, the bytes 3D 00 give the unit 0x003D in little-endian order and 0x3D00 in
    // big-endian order.
    units += static_cast<char16_t>(bigEndian ? first << 8 | second : second << 8 | first);
  }
  for (std::size_t i = 0; i < units.size(); ++i) {
    // A lead surrogate followed by a trail surrogate is a pair, and both are stepped over; any
    // other surrogate, such as a lone trail or a lead in the last unit, fails.
    if (U16_IS_LEAD(units[i]) && i + 1 < units.size() && U16_IS_TRAIL(units[i + 1])) {
      ++i;
    } else if (U16_IS_SURROGATE(units[i])) {
      return std::nullopt;
    }
  }
  return units;
}

RefPtr<NSDictionary> tableFromUnits(std::u16string_view units) {
  std::vector<NSDictionary::Entry> entries;
  // On failure the partly filled entries are discarded with the vector.
  if (!Parser(units).parse(entries)) return nullptr;
  return NSDictionary::create(std::move(entries));
}

}  // namespace

RefPtr<NSDictionary> NSStringsTableFromUTF8(std::string_view text) {
  constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
  // Only the UTF-8 mark is removed here; a text without one is converted as it stands.
  if (text.starts_with(kByteOrderMark)) text.remove_prefix(kByteOrderMark.size());
  const auto units = utf16FromUTF8(text);
  if (!units) return nullptr;
  return tableFromUnits(*units);
}

RefPtr<NSDictionary> NSStringsTableFromBytes(std::string_view bytes) {
  // A UTF-16 mark decides the encoding; without one, the bytes go to the UTF-8 path unchanged.
  const bool littleEndian = bytes.starts_with("\xFF\xFE"), bigEndian = bytes.starts_with("\xFE\xFF");
  if (!littleEndian && !bigEndian) return NSStringsTableFromUTF8(bytes);
  // substr(2) drops the mark, so the parser never sees it.
  const auto units = utf16FromBytes(bytes.substr(2), bigEndian);
  if (!units) return nullptr;
  return tableFromUnits(*units);
}
