// Byte helpers of `NSData(LXNetUtilities)`: bytes read from hex text, and a
// data object over the caller's memory.
#pragma once

#include <cstdint>

#include "foundation/NSData.h"
#include "foundation/NSString.h"

// Pairs of hex digits (either case) read left to right into bytes; other
// characters between pairs are skipped. A pair starts at any hex digit and
// always uses up the next character: when that is no hex digit the byte is
// the first digit's value alone («a:bc» gives 0a bc). A digit in the last
// place starts no pair and is dropped («abc» gives ab). Characters outside
// ASCII are never digits. Empty data, never null, for a null text or one
// without pairs.
[[nodiscard]] Ref<NSMutableData> dataWithHEXString(const RefPtr<NSString>& text);

// NSData::dataWithBytesNoCopy: the object refers to the caller's bytes,
// which must stay valid while it lives. With freeWhenDone the bytes must come
// from malloc, calloc or realloc, and the object frees them when it ends.
[[nodiscard]] Ref<NSData> TR_dataWithBytesNoCopy(void* bytes, uint64_t length, bool freeWhenDone);
