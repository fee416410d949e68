// Strict Base64 decoding, as the platform's data decodes a Base64 text
// without options: the standard alphabet of RFC 4648 (not the URL-safe
// one), padded with "=" to a multiple of four characters. Any other
// character, blanks and line breaks included, makes the text invalid, and so
// do pad bits that are not zero (RFC 4648, section 3.5): "QR==" is refused
// where "QQ==" gives "A".
#pragma once

#include "foundation/NSData.h"
#include "foundation/NSString.h"

// The decoded bytes, or null for a text that is not strict Base64. The empty
// text decodes to empty data.
[[nodiscard]] RefPtr<NSData> NSDataWithBase64EncodedString(const NSString& text);
