/*
 * Builds immutable character sets from ICU UnicodeSets: each constructor freezes the set and
 * copies its members below U+0100 into a four-word bitmap that the inline membership tests read.
 * The two standard sets are parsed once from constant patterns; other sets come from a string's
 * code points or by complementing an existing set.
 */
#include "foundation/NSCharacterSet.h"

#include <unicode/utf16.h>

#include <cstdlib>
#include <memory>
#include <utility>

#include "base/NoDestructor.h"
#include "foundation/NSString.h"

NSCharacterSet::NSCharacterSet(CreateKey key, icu::UnicodeSet members) : NSObject(key), members_(std::move(members)) {
  members_.freeze();
  for (UChar32 c = 0; c < 256; ++c) {
    // Code point c sets bit c mod 64 of word c / 64; for example U+0041 (65) sets bit 1 of word 1.
    if (members_.contains(c)) latin1_[c >> 6] |= uint64_t{1} << (c & 63);
  }
}

Ref<NSCharacterSet> NSCharacterSet::fromPattern(const char16_t* pattern) {
  UErrorCode status = U_ZERO_ERROR;
  icu::UnicodeSet members(icu::UnicodeString(pattern), status);
  // The patterns are constants of this file; a failure is a programming error.
  if (U_FAILURE(status)) std::abort();
  return makeRef<NSCharacterSet>(CreateKey(), std::move(members));
}

const Ref<NSCharacterSet>& NSCharacterSet::whitespaceAndNewlineCharacterSet() {
  static const NoDestructor<Ref<NSCharacterSet>> set(fromPattern(u"[\\p{Z}\\u0009-\\u000D\\u0085]"));
  return *set;
}

const Ref<NSCharacterSet>& NSCharacterSet::decimalDigitCharacterSet() {
  static const NoDestructor<Ref<NSCharacterSet>> set(fromPattern(u"[\\p{Nd}]"));
  return *set;
}

Ref<NSCharacterSet> NSCharacterSet::characterSetWithCharactersInString(const NSString& characters) {
  icu::UnicodeSet members;
  const std::u16string_view units = characters.view();
  for (std::size_t i = 0; i < units.size();) {
    UChar32 c;
    // U16_NEXT advances i by one or two units, decoding a surrogate pair into one code point; a
    // lone surrogate is added as its own value.
    U16_NEXT(units.data(), i, units.size(), c);
    members.add(c);
  }
  return makeRef<NSCharacterSet>(CreateKey(), std::move(members));
}

Ref<NSCharacterSet> NSCharacterSet::invertedSet() const {
  // A plain copy of a frozen set stays frozen, and complement() would then
  // do nothing.
  std::unique_ptr<icu::UnicodeSet> inverted(members_.cloneAsThawed());
  inverted->complement();
  // The constructor freezes the moved complement again and rebuilds the bitmap from it; the
  // emptied clone is deleted by the unique_ptr.
  return makeRef<NSCharacterSet>(CreateKey(), std::move(*inverted));
}
