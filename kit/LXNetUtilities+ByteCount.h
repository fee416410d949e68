// Quantities as text, of `NSString(LXNetUtilities)`: byte counts and
// transfer speeds in decimal units (1 KB is 1000 B, up to TB), and a number
// fitted to a number of characters.
#pragma once

#include <cstdint>

#include "foundation/NSString.h"

// Up to 999 bytes "%.0f B"; above, the first unit in which the count is
// below 1000 (tested before rounding, so 999,999 gives "1000 KB"): "%.0f KB",
// "%.1f MB", "%.2f GB", else "%.2f TB" however large.
[[nodiscard]] Ref<NSString> stringFromByteCount(uint64_t count);
// stringFromByteCount followed by "/s".
[[nodiscard]] Ref<NSString> speedStringFromByteCount(uint64_t countPerSecond);
// "0 KB" for 0, "%.0f KB" below 1000 KB (no byte unit: 1 byte reads "0 KB"),
// else the count in MB, GB or TB written by stringWithDouble with the
// maximum: (123,456,789, 5) gives "123.5 MB".
[[nodiscard]] Ref<NSString> stringFromByteCount(uint64_t count, int32_t maxNumberCharacterCount);

// The value with two decimals when that text has at most maxCharacter
// units, else with one when that fits, else with none however long
// (3.14159 gives "3.14", "3.1" and "3" for 4, 3 and 1). A negative maximum
// leaves room for nothing and so gives the form without decimals.
[[nodiscard]] Ref<NSString> stringWithDouble(double value, int32_t maxCharacter);
