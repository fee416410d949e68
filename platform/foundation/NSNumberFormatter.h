// Writes numbers as text in a locale, the way the platform's number
// formatter does with no number style: no grouping separators, the locale's
// decimal separator, rounding half to even, and the given bounds on
// fraction and integer digits.
//
// The locale is the user's numeric locale when the formatter is made: the
// first of LC_ALL, LC_NUMERIC and LANG that is set (NSNumericPOSIXLocale),
// read afresh for each formatter.
#pragma once

#include <unicode/locid.h>

#include <cstddef>

#include "foundation/NSNumber.h"
#include "foundation/NSString.h"

class NSNumberFormatter final : public NSObject {
  NS_OBJECT_CLASS(NSNumberFormatter, NSObject)

 public:
  explicit NSNumberFormatter(CreateKey key);

  static Ref<NSNumberFormatter> create();

  void setMinimumFractionDigits(std::size_t digits) { minimumFractionDigits_ = digits; }
  void setMaximumFractionDigits(std::size_t digits) { maximumFractionDigits_ = digits; }
  void setMinimumIntegerDigits(std::size_t digits) { minimumIntegerDigits_ = digits; }

  // Null only when ICU cannot format (it runs out of memory).
  RefPtr<NSString> stringFromNumber(const NSNumber& number) const;

 private:
  icu::Locale locale_;
  std::size_t minimumFractionDigits_ = 0;
  std::size_t maximumFractionDigits_ = 0;
  std::size_t minimumIntegerDigits_ = 0;
};
