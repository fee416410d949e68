// The regular-expression search behind NSRegularExpressionSearch (see
// NSStringSearch.h): an ICU pattern compiled once, matched inside a range.
#pragma once

#include <unicode/regex.h>

#include <memory>
#include <string_view>

#include "foundation/NSStringSearch.h"

class NSRegularExpressionSearcher {
 public:
  // Null when the pattern does not compile (or is empty).
  static std::unique_ptr<const NSRegularExpressionSearcher> compile(std::u16string_view pattern,
                                                                    NSStringCompareOptions options);
  NSRegularExpressionSearcher(std::unique_ptr<icu::RegexPattern> pattern, bool anchored);
  ~NSRegularExpressionSearcher();

  // The first match inside range that is not empty; with NSAnchoredSearch
  // only one that begins at the range's start.
  [[nodiscard]] NSRange find(std::u16string_view text, NSRange range) const;

 private:
  std::unique_ptr<icu::RegexPattern> pattern_;
  bool anchored_;
};
