// Internal: the platform's nested collection descriptions indent each level
// by four blanks.
#pragma once

#include <string>
#include <string_view>

inline void appendIndented(std::u16string& out, std::u16string_view text) {
  for (char16_t c : text) {
    out += c;
    if (c == u'\n') out += u"    ";
  }
}
