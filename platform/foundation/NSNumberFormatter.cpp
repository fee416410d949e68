#include "foundation/NSNumberFormatter.h"

#include <unicode/numberformatter.h>
#include <unicode/uloc.h>

#include <algorithm>
#include <string>
#include <type_traits>
#include <variant>

#include "foundation/NSLocale.h"

namespace {

// ICU's bound on digit counts.
constexpr std::size_t kMaxDigits = 999;

int32_t digits(std::size_t count) { return static_cast<int32_t>(std::min(count, kMaxDigits)); }

// ICU's locale for a POSIX locale name: "de_DE.UTF-8" is de_DE,
// "de_DE@euro" de_DE with the euro, "C" and "POSIX" en_US_POSIX. No name is
// ICU's root locale, which writes numbers as "C" does.
icu::Locale icuLocaleFromPOSIX(const std::string& name) {
  if (name.empty()) return icu::Locale::getRoot();
  char canonical[ULOC_FULLNAME_CAPACITY] = {};
  UErrorCode status = U_ZERO_ERROR;
  const int32_t length = uloc_canonicalize(name.c_str(), canonical, ULOC_FULLNAME_CAPACITY, &status);
  if (U_FAILURE(status) || length >= ULOC_FULLNAME_CAPACITY) return icu::Locale::getRoot();
  return icu::Locale(canonical);
}

}  // namespace

// The numeric locale, not ICU's default, which follows the messages locale.
NSNumberFormatter::NSNumberFormatter(CreateKey key)
    : NSObject(key), locale_(icuLocaleFromPOSIX(NSNumericPOSIXLocale())) {}

Ref<NSNumberFormatter> NSNumberFormatter::create() { return makeRef<NSNumberFormatter>(CreateKey()); }

RefPtr<NSString> NSNumberFormatter::stringFromNumber(const NSNumber& number) const {
  namespace number_ns = icu::number;
  const int32_t maximumFraction = digits(maximumFractionDigits_);
  const int32_t minimumFraction = std::min(digits(minimumFractionDigits_), maximumFraction);
  const number_ns::LocalizedNumberFormatter formatter =
      number_ns::NumberFormatter::withLocale(locale_)
          .precision(number_ns::Precision::minMaxFraction(minimumFraction, maximumFraction))
          .integerWidth(number_ns::IntegerWidth::zeroFillTo(digits(minimumIntegerDigits_)))
          .grouping(UNUM_GROUPING_OFF)
          .roundingMode(UNUM_ROUND_HALFEVEN);
  UErrorCode status = U_ZERO_ERROR;
  const number_ns::FormattedNumber formatted = std::visit(
      [&](auto value) {
        using T = decltype(value);
        if constexpr (std::is_same_v<T, double>) {
          return formatter.formatDouble(value, status);
        } else if constexpr (std::is_same_v<T, uint64_t>) {
          // Beyond int64_t only a decimal text carries the exact value.
          const std::string text = std::to_string(value);
          return formatter.formatDecimal(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())), status);
        } else {
          return formatter.formatInt(static_cast<int64_t>(value), status);
        }
      },
      number.value());
  icu::UnicodeString text = formatted.toString(status);
  if (U_FAILURE(status)) return nullptr;
  return NSString::create(std::u16string(text.getBuffer(), static_cast<std::size_t>(text.length())));
}
