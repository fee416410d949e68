// Sets of Unicode characters, as the platform's string operations test
// them. Membership is by code point; a UTF-16 unit is tested as the code
// point of the same value, so a lone surrogate is a member only of sets that
// hold surrogate code points (inverted sets do).
//
// The sets are immutable and may be shared across threads. Latin-1 members
// are answered from a bitmap, the rest from an ICU set.
#pragma once

#include <unicode/uniset.h>

#include <array>
#include <cstdint>

#include "foundation/NSObject.h"

class NSString;

class NSCharacterSet final : public NSObject {
  NS_OBJECT_CLASS(NSCharacterSet, NSObject)

 public:
  NSCharacterSet(CreateKey key, icu::UnicodeSet members);

  // Unicode general category Z*, U+0009 to U+000D and U+0085.
  static const Ref<NSCharacterSet>& whitespaceAndNewlineCharacterSet();
  // Unicode general category Nd: the decimal digits of every script.
  static const Ref<NSCharacterSet>& decimalDigitCharacterSet();
  // The code points of the string (a surrogate pair counts as one).
  static Ref<NSCharacterSet> characterSetWithCharactersInString(const NSString& characters);

  // Every code point, lone surrogates included, that this set lacks.
  Ref<NSCharacterSet> invertedSet() const;

  bool characterIsMember(char16_t unit) const {
    return unit < 256 ? (latin1_[unit >> 6] >> (unit & 63)) & 1 : members_.contains(unit);
  }
  bool longCharacterIsMember(char32_t codePoint) const {
    return codePoint < 256 ? (latin1_[codePoint >> 6] >> (codePoint & 63)) & 1
                           : members_.contains(static_cast<UChar32>(codePoint));
  }

 private:
  static Ref<NSCharacterSet> fromPattern(const char16_t* pattern);

  icu::UnicodeSet members_;  // frozen
  std::array<uint64_t, 4> latin1_{};
};
