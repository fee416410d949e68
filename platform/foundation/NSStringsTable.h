// Reading of a bundle's string tables ("<table>.strings" in a localization
// folder). A table is UTF-8 text (a leading byte-order mark is allowed) of
// entries
//
//   /* a comment */
//   "English text" = "translated text";   // another comment
//
// Keys and values are double-quoted and may span lines; the escapes inside
// them are \" and \\, \n, \t, \r, and \UXXXX (four hex digits, one UTF-16
// unit).
// The reading is strict: anything else, a key given twice, or bytes that are
// not UTF-8 make the whole table unreadable rather than half read.
#pragma once

#include <string_view>

#include "foundation/NSDictionary.h"
#include "foundation/NSString.h"

// The table's entries, string keys to string values; null when the text is
// not a valid table. An empty text is a valid, empty table.
[[nodiscard]] RefPtr<NSDictionary> NSStringsTableFromUTF8(std::string_view text);
