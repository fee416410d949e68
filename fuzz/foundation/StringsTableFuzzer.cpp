// Fuzzes the reading of bundle string tables. Whatever the bytes, the reader
// gives null or a table of string keys and values; bytes without a UTF-16
// byte-order mark read as UTF-8; a table, written back out with every unit
// escaped, reads back as the same table in UTF-8 and in UTF-16 of either
// byte order.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "foundation/NSStringsTable.h"

namespace {

void check(bool condition, const char* what) {
  if (!condition) {
    std::fprintf(stderr, "invariant broken: %s\n", what);
    std::abort();
  }
}

void appendQuoted(std::string& out, const NSString& text) {
  out += '"';
  for (char16_t unit : text.view()) {
    char escaped[8];
    std::snprintf(escaped, sizeof escaped, "\\U%04X", static_cast<unsigned>(unit));
    out += escaped;
  }
  out += '"';
}

// `text` (ASCII) as UTF-16 behind a byte-order mark.
std::string asUTF16(std::string_view text, bool bigEndian) {
  std::string bytes = bigEndian ? "\xFE\xFF" : "\xFF\xFE";
  for (char c : text) {
    bytes += bigEndian ? '\0' : c;
    bytes += bigEndian ? c : '\0';
  }
  return bytes;
}

void checkReadsBack(const NSDictionary& table, std::string_view bytes) {
  const RefPtr<NSDictionary> reread = NSStringsTableFromBytes(bytes);
  check(reread != nullptr, "a written table reads back");
  check(reread->isEqual(table), "a written table reads back unchanged");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const RefPtr<NSDictionary> table = NSStringsTableFromBytes(text);
  if (!text.starts_with("\xFF\xFE") && !text.starts_with("\xFE\xFF")) {
    check((table != nullptr) == (NSStringsTableFromUTF8(text) != nullptr), "unmarked bytes read as UTF-8");
  }
  if (!table) return 0;

  std::string written;
  for (const auto& [key, value] : *table) {
    const auto* keyText = dynamic_cast<const NSString*>(key.get());
    const auto* valueText = dynamic_cast<const NSString*>(value.get());
    check(keyText && valueText, "entries are strings");
    appendQuoted(written, *keyText);
    written += " = ";
    appendQuoted(written, *valueText);
    written += ";\n";
  }
  checkReadsBack(*table, written);
  checkReadsBack(*table, asUTF16(written, false));
  checkReadsBack(*table, asUTF16(written, true));
  return 0;
}
