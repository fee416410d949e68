// Reading of a bundle's string tables ("<table>.strings" in a localization
// folder). A table is UTF-8 text (a leading byte-order mark is allowed), or
// UTF-16 text of either byte order behind its byte-order mark, of entries
//
//   /* a comment */
//   "English text" = "translated text";   // another comment
//
// Keys and values are double-quoted and may span lines; the escapes inside
// them are \" and \\, \n, \t, \r, and \UXXXX (four hex digits, one UTF-16
// unit).
// The reading is strict: anything else, a key given twice, or bytes that are
// not text in the encoding make the whole table unreadable rather than half
// read.
#pragma once

#include <string_view>

#include "foundation/NSDictionary.h"
#include "foundation/NSString.h"

// The table's entries, string keys to string values; null when the text is
// not a valid table. An empty text is a valid, empty table.
[[nodiscard]] RefPtr<NSDictionary> NSStringsTableFromUTF8(std::string_view text);

// The same for the bytes of a table file: UTF-16 when they begin with a
// UTF-16 byte-order mark (FF FE or FE FF), else UTF-8.
[[nodiscard]] RefPtr<NSDictionary> NSStringsTableFromBytes(std::string_view bytes);
