// The platform's searches inside strings: for a string, for a member of a
// character set, and trimming by a set. Ranges count UTF-16 units of the
// searched text.
//
// Without NSLiteralSearch, texts compare the way the platform compares
// them: canonically equivalent sequences are equal («é» matches «e» followed
// by U+0301), and a match never cuts a base character off the combining
// marks that follow it («e» is not found in «e» followed by U+0301). Marks
// that begin a text or a range form a segment of their own, compared in
// canonical order («\u0323\u0307» is found in «\u0307\u0323x»). With
// NSLiteralSearch, UTF-16 units compare one by one. NSCaseInsensitiveSearch
// adds full Unicode case folding («ß» matches «SS»).
//
// NSDiacriticInsensitiveSearch compares texts without their nonspacing
// marks (general category Mn) after canonical decomposition: «é» matches
// «e», «が» matches «か»; a letter that is no base letter with a mark, such
// as «ø», keeps its identity. NSWidthInsensitiveSearch compares fullwidth
// and halfwidth forms as their usual forms (their wide or narrow
// compatibility mappings): «ＡＢ» matches «AB», halfwidth «ｶﾞ» matches «ガ».
// NSAnchoredSearch takes only a match that begins at the start of the range,
// or with NSBackwardsSearch one that ends at its end.
//
// NSRegularExpressionSearch takes the target as an ICU regular expression
// matched inside the range (its ends are the ends of the text for "^" and
// "$"); of the other options only NSCaseInsensitiveSearch and
// NSAnchoredSearch apply, and the first match is the result, backwards or
// not. An empty match is no match, so a search always moves on, and a
// pattern that does not compile finds nothing.
//
// Every other bit is ignored: the numeric (64) and forced-ordering (512)
// options order comparisons and mean nothing to a search.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "foundation/NSCharacterSet.h"
#include "foundation/NSString.h"

using NSStringCompareOptions = uint64_t;
inline constexpr NSStringCompareOptions NSCaseInsensitiveSearch = 1;
inline constexpr NSStringCompareOptions NSLiteralSearch = 2;
inline constexpr NSStringCompareOptions NSBackwardsSearch = 4;
inline constexpr NSStringCompareOptions NSAnchoredSearch = 8;
inline constexpr NSStringCompareOptions NSDiacriticInsensitiveSearch = 128;
inline constexpr NSStringCompareOptions NSWidthInsensitiveSearch = 256;
inline constexpr NSStringCompareOptions NSRegularExpressionSearch = 1024;

inline constexpr NSRange kNSRangeNotFound{NSNotFound, 0};

// The first match of target inside range of text, or with NSBackwardsSearch
// the last; kNSRangeNotFound when there is none. An empty target is never
// found. The range must lie inside the text.
[[nodiscard]] NSRange rangeOfString(std::u16string_view text, std::u16string_view target,
                                    NSStringCompareOptions options, NSRange range);
[[nodiscard]] inline NSRange rangeOfString(std::u16string_view text, std::u16string_view target,
                                           NSStringCompareOptions options = 0) {
  return rangeOfString(text, target, options, NSRange{0, text.size()});
}

class NSRegularExpressionSearcher;

// One target searched with fixed options, prepared once for many searches.
class NSStringSearcher {
 public:
  NSStringSearcher(std::u16string_view target, NSStringCompareOptions options);
  ~NSStringSearcher();
  // As rangeOfString with this target and these options.
  [[nodiscard]] NSRange find(std::u16string_view text, NSRange range) const;

 private:
  NSStringCompareOptions options_;
  bool unitwise_;     // literal and not folding: units compare one by one
  std::u16string key_;  // the target's comparison key (its units when unitwise)
  std::unique_ptr<const NSRegularExpressionSearcher> regex_;  // with NSRegularExpressionSearch
};

// The first character inside range of text that is a member of set, or with
// NSBackwardsSearch the last: one unit long, two for a surrogate pair;
// kNSRangeNotFound when there is none. Other options are ignored.
[[nodiscard]] NSRange rangeOfCharacterFromSet(std::u16string_view text, const NSCharacterSet& set,
                                              NSStringCompareOptions options, NSRange range);
[[nodiscard]] inline NSRange rangeOfCharacterFromSet(std::u16string_view text, const NSCharacterSet& set,
                                                     NSStringCompareOptions options = 0) {
  return rangeOfCharacterFromSet(text, set, options, NSRange{0, text.size()});
}

// The part of text left when the members of set are removed at either end.
[[nodiscard]] NSRange rangeByTrimmingCharactersInSet(std::u16string_view text, const NSCharacterSet& set);

// The text without the members of set at either end; the text itself when
// there is nothing to remove.
[[nodiscard]] Ref<NSString> stringByTrimmingCharactersInSet(const Ref<NSString>& text, const NSCharacterSet& set);
