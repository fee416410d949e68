// String scanning, tests and formatting of `NSString(LXNetUtilities)`:
// numbers and versions read from a text, strict Base64 decoding, safe
// cutting, replacing and counting, character-set tests, an ASCII prefix test
// without regard to case, random text and numbers written with a bounded
// count of decimals.
//
// Every operation taking a receiver answers null, false or 0 for a null
// receiver, as a message to nil does; the character-set tests are false
// there, though true for the empty string.
#pragma once

#include <cstdint>

#include "foundation/NSCharacterSet.h"
#include "foundation/NSData.h"
#include "foundation/NSString.h"
#include "foundation/NSStringSearch.h"

// A version text read as numbers: «10.15.7» is {10, 15, 7}.
struct LXOSVersion {
  int64_t majorVersion = 0;
  int64_t minorVersion = 0;
  int64_t patchVersion = 0;
  friend bool operator==(const LXOSVersion&, const LXOSVersion&) = default;
};

// The decimal number at the start after blanks, or 0; whatever follows is
// ignored («  42abc» gives 42).
[[nodiscard]] uint64_t unsignedLongLongValue(const RefPtr<NSString>& string);
// The number when the text is one 32-bit number with nothing but blanks
// around it, else 0 («42 » gives 42, «42a» gives 0).
[[nodiscard]] int32_t LX_intValueStrictly(const RefPtr<NSString>& string);
// The intValue of the first three "."-separated fields; missing fields are
// 0 and further ones are ignored («1.2.3.4» gives {1, 2, 3}). Each field's
// leading whitespace, Unicode's included, is passed over («\u0085 10.\u00a015»
// gives {10, 15, 0}).
[[nodiscard]] LXOSVersion LX_osVersionString(const RefPtr<NSString>& string);
// Strict Base64 (NSDataWithBase64EncodedString): null for any character
// outside the standard alphabet, a trailing line break included.
[[nodiscard]] RefPtr<NSData> LX_decodeBase64(const RefPtr<NSString>& string);
// {0, length}.
[[nodiscard]] NSRange LX_fullRange(const RefPtr<NSString>& string);
// The first index units, or the string itself when index is at or past its
// length or negative.
[[nodiscard]] RefPtr<NSString> LX_substringToIndexSafe(const RefPtr<NSString>& string, int64_t index);
// A new string in which every UTF-16 unit that is a member of set is
// replaced by the whole replacement, which is not scanned again.
[[nodiscard]] RefPtr<NSString> LX_stringByReplacingCharactersInSet(const RefPtr<NSString>& string,
                                                                   const NSCharacterSet& set,
                                                                   const NSString& replacement);
// The number of non-overlapping matches of substring, searched from the
// start with the options (NSStringSearch.h); 0 for an empty substring.
// «aaaa» holds «aa» twice. Each search begins where the last match ended,
// so an anchored count stops at the first gap («ababxab» anchored holds
// «ab» twice).
[[nodiscard]] int64_t LX_numberOfSubstring(const RefPtr<NSString>& string, const NSString& substring,
                                           NSStringCompareOptions options);

// True when every character is a Unicode decimal digit (category Nd, of any
// script); true for "".
[[nodiscard]] bool LX_isStringPureDecimalDigit(const RefPtr<NSString>& string);
// True when every character is an ASCII letter or digit; true for "".
[[nodiscard]] bool LX_isStringAllLettersAndNumbers(const RefPtr<NSString>& string);
// True when, after one leading "+" at most, every character is an ASCII
// digit or "-"; true for "" and "+".
[[nodiscard]] bool LX_isPhoneNumber(const RefPtr<NSString>& string);

// True when the string begins with the prefix, ASCII letters compared
// without regard to case and every other byte of the two UTF-8 forms
// exactly, over as many bytes as the prefix has UTF-16 units (a C
// comparison, so it ends at a zero byte in both). True for an empty prefix;
// false when either is null.
[[nodiscard]] bool LX_hasPrefixCaseInsensitive(const RefPtr<NSString>& string, const RefPtr<NSString>& prefix);

// length characters drawn uniformly and independently from a-z, A-Z, 0-9;
// "" for a length of 0 or less.
[[nodiscard]] Ref<NSString> randomAlphanumericStringWithLength(int64_t length);
// The value with at most places decimals: written as an integer ("%.0f" of
// the value rounded half away from zero) when it lies within 10^-places of
// that integer, else by a number formatter in the current locale (its
// decimal separator, no grouping, half-even rounding, no trailing zeros).
// (2.999, 2) gives "3", (3.14159, 2) gives "3.14" or "3,14". Null only when
// the formatter fails (out of memory).
[[nodiscard]] RefPtr<NSString> stringFromDouble(double value, int32_t keepDecimalPlaces);
