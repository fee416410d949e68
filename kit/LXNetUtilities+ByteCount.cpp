/*
 * Formats byte counts as text in decimal units, each 1000 times the last, for sizes, speeds and a
 * length-limited form. Both size formatters share the step from kilobytes to MB, GB or TB, and the
 * limited form chooses the number's precision through stringWithDouble.
 */
#include "kit/LXNetUtilities+ByteCount.h"

#include "foundation/NSFormat.h"

namespace {

constexpr double kUnitStep = 1000.0;

// The count in the first of MB, GB and TB in which it is below 1000 (TB
// takes whatever is left), given its value in KB.
struct Scaled {
  double value;
  int unit;  // 0 MB, 1 GB, 2 TB
};
// Example: 1,500,000,000 bytes are 1,500,000 KB, then 1500 MB, which is not below 1000, so 1.5 GB;
// past TB the value only grows, as in 5000 TB.
Scaled scaleFromKilobytes(double kilobytes) {
  double value = kilobytes / kUnitStep;
  int unit = 0;
  while (unit < 2 && value >= kUnitStep) {
    value /= kUnitStep;
    ++unit;
  }
  return {value, unit};
}

}  // namespace

Ref<NSString> stringFromByteCount(uint64_t count) {
  if (count <= 999) return NSStringWithFormat("%.0f B", static_cast<double>(count));
  const double kilobytes = static_cast<double>(count) / kUnitStep;
  // %.0f rounds, so 999,600 bytes (999.6 KB) print as "1000 KB".
  if (kilobytes < kUnitStep) return NSStringWithFormat("%.0f KB", kilobytes);
  const Scaled scaled = scaleFromKilobytes(kilobytes);
  static constexpr const char* kFormats[] = {"%.1f MB", "%.2f GB", "%.2f TB"};
  return NSStringWithFormat(kFormats[scaled.unit], scaled.value);
}

Ref<NSString> speedStringFromByteCount(uint64_t countPerSecond) {
  return NSStringWithFormat("%@/s", stringFromByteCount(countPerSecond));
}

Ref<NSString> stringFromByteCount(uint64_t count, int32_t maxNumberCharacterCount) {
  if (count == 0) return "0 KB"_ns;
  const double kilobytes = static_cast<double>(count) / kUnitStep;
  if (kilobytes < kUnitStep) return NSStringWithFormat("%.0f KB", kilobytes);
  const Scaled scaled = scaleFromKilobytes(kilobytes);
  static constexpr const char* kUnits[] = {" MB", " GB", " TB"};
  return NSStringWithFormat("%@%s", stringWithDouble(scaled.value, maxNumberCharacterCount), kUnits[scaled.unit]);
}

// Keeps the first of two decimals, one decimal and none whose length fits: 12.345 with a limit of
// 4 gives "12.3". A negative limit goes straight to no decimals, and that text may be longer than
// the limit.
Ref<NSString> stringWithDouble(double value, int32_t maxCharacter) {
  if (maxCharacter >= 0) {
    const auto limit = static_cast<std::size_t>(maxCharacter);
    if (Ref<NSString> text = NSStringWithFormat("%.2f", value); text->length() <= limit) return text;
    if (Ref<NSString> text = NSStringWithFormat("%.1f", value); text->length() <= limit) return text;
  }
  return NSStringWithFormat("%.0f", value);
}
