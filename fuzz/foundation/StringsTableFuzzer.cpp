// Fuzzes the reading of bundle string tables. Whatever the bytes, the reader
// gives null or a table of string keys and values; a table, written back out
// with every unit escaped, reads back as the same table.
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

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const RefPtr<NSDictionary> table = NSStringsTableFromUTF8(text);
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
  const RefPtr<NSDictionary> reread = NSStringsTableFromUTF8(written);
  check(reread != nullptr, "a written table reads back");
  check(reread->isEqual(*table), "a written table reads back unchanged");
  return 0;
}
