/*
 * Compiles an ICU pattern once, taking case insensitivity as a pattern flag and anchoring as a
 * flag of its own, then matches it inside a range of any text. `find` makes a matcher over the
 * caller's units without copying them and limits it to the range. With anchoring it asks for a
 * match at the range's start only; otherwise it takes the first non-empty match.
 */
#include "foundation/NSStringRegularExpressionSearch.h"

#include <unicode/regex.h>
#include <unicode/unistr.h>

#include <cstdint>
#include <limits>

NSRegularExpressionSearcher::NSRegularExpressionSearcher(std::unique_ptr<icu::RegexPattern> pattern, bool anchored)
    : pattern_(std::move(pattern)), anchored_(anchored) {}

NSRegularExpressionSearcher::~NSRegularExpressionSearcher() = default;

std::unique_ptr<const NSRegularExpressionSearcher> NSRegularExpressionSearcher::compile(
    std::u16string_view pattern, NSStringCompareOptions options) {
  // ICU takes lengths as int32_t, so an empty pattern, or one too long to fit, gives null.
  if (pattern.empty() || pattern.size() > static_cast<std::size_t>(std::numeric_limits<int32_t>::max())) return nullptr;
  const uint32_t flags = (options & NSCaseInsensitiveSearch) ? UREGEX_CASE_INSENSITIVE : 0;
  UErrorCode status = U_ZERO_ERROR;
  UParseError where;
  // The false flag says the units have no terminating NUL; the string reads them in place.
  const icu::UnicodeString source(false, pattern.data(), static_cast<int32_t>(pattern.size()));
  std::unique_ptr<icu::RegexPattern> compiled(icu::RegexPattern::compile(source, flags, where, status));
  if (U_FAILURE(status) || !compiled) return nullptr;
  return std::make_unique<const NSRegularExpressionSearcher>(std::move(compiled), (options & NSAnchoredSearch) != 0);
}

NSRange NSRegularExpressionSearcher::find(std::u16string_view text, NSRange range) const {
  if (range.length == 0 || text.size() > static_cast<std::size_t>(std::numeric_limits<int32_t>::max())) {
    return kNSRangeNotFound;
  }
  // Read in place: the matcher sees the caller's units, not a copy.
  const icu::UnicodeString input(false, text.data(), static_cast<int32_t>(text.size()));
  UErrorCode status = U_ZERO_ERROR;
  const std::unique_ptr<icu::RegexMatcher> matcher(pattern_->matcher(input, status));
  if (U_FAILURE(status) || !matcher) return kNSRangeNotFound;
  // The region runs from `range.location` to `range.end()`: a range {2, 3} searches units 2
  // through 4.
  matcher->region(static_cast<int64_t>(range.location), static_cast<int64_t>(range.end()), status);
  if (U_FAILURE(status)) return kNSRangeNotFound;

  auto matched = [&]() -> NSRange {
    const int32_t start = matcher->start(status);
    const int32_t end = matcher->end(status);
    // An empty match, or a failed status, gives not found.
    if (U_FAILURE(status) || end <= start) return kNSRangeNotFound;
    return NSRange{static_cast<std::size_t>(start), static_cast<std::size_t>(end - start)};
  };
  if (anchored_) {
    // `lookingAt` needs the match to begin at the region's start but not to fill the region.
    if (!matcher->lookingAt(status) || U_FAILURE(status)) return kNSRangeNotFound;
    return matched();
  }
  // find() moves past an empty match by itself, so this loop ends.
  while (matcher->find(status) && U_SUCCESS(status)) {
    if (const NSRange found = matched(); found.location != NSNotFound) return found;
  }
  return kNSRangeNotFound;
}
