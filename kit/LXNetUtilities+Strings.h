// String helpers of `NSString(LXNetUtilities)`: digests of a string's UTF-8
// form, the flag of a country code, trimming of blanks, tests of a prefix or
// suffix past blanks, and removal of one pair of enclosing quotes.
//
// Blanks are NSCharacterSet::whitespaceAndNewlineCharacterSet(). Every
// operation taking a receiver answers null or false for a null receiver, as
// a message to nil does.
#pragma once

#include <string_view>

#include "foundation/NSData.h"
#include "foundation/NSString.h"

// Digests of the UTF-8 form up to, not including, its first zero byte (the
// form a C string holds). The texts are lower-case hexadecimal.
[[nodiscard]] RefPtr<NSString> LX_MD5(const RefPtr<NSString>& string);
[[nodiscard]] RefPtr<NSString> LX_SHA256(const RefPtr<NSString>& string);
[[nodiscard]] RefPtr<NSData> LX_MD5Data(const RefPtr<NSString>& string);
[[nodiscard]] RefPtr<NSMutableData> LX_SHA256Data(const RefPtr<NSString>& string);

// The two regional indicator symbols of a two-letter code: each of the
// code's first two UTF-16 units moved up by 0x1F1A5, without folding case or
// checking the letters («DE» gives the German flag, «de» two other
// characters). A null code, or one shorter than two units, gives "".
[[nodiscard]] Ref<NSString> emojiFlagForISOCountryCode(const RefPtr<NSString>& code);

// The string without blanks at either end; inner blanks stay.
[[nodiscard]] RefPtr<NSString> trimmedString(const RefPtr<NSString>& string);
// As trimmedString, but null instead of an empty result.
[[nodiscard]] RefPtr<NSString> trimmedStringAllowsNil(const RefPtr<NSString>& string);

// hasPrefix of the string from its first non-blank character; false when
// there is none or the prefix is empty. The prefix itself is not trimmed.
[[nodiscard]] bool hasPrefixIgnoringWhitespaceAndNewlineCharacter(const RefPtr<NSString>& string,
                                                                  const NSString& prefix);
// hasSuffix of the string up to the end of its last non-blank character;
// false when there is none or the suffix is empty.
[[nodiscard]] bool hasSuffixIgnoringWhitespaceAndNewlineCharacter(const RefPtr<NSString>& string,
                                                                  const NSString& suffix);

// The trimmed string without one pair of enclosing quotes: double quotes
// when it begins and ends with one, else single quotes likewise. The inside
// is neither trimmed again nor unescaped: «" 'a' "» gives « 'a' ».
[[nodiscard]] RefPtr<NSString> _trimAndRemoveQuoteString(const RefPtr<NSString>& string);

// The same on views, for the kit's own splitters: the part of text that
// trimmedString and _trimAndRemoveQuoteString keep.
[[nodiscard]] std::u16string_view LXTrimmedView(std::u16string_view text);
[[nodiscard]] std::u16string_view LXTrimAndRemoveQuoteView(std::u16string_view text);
