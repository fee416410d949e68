// Field tokenizers and line access of `NSString(LXNetUtilities)`.
//
// The two splitters cut a text into trimmed fields at a one-character
// separator (the separator's first UTF-16 unit; «, » cuts at the comma only).
// The quote splitter keeps a stretch in double quotes, or one that starts a
// field in single quotes, whole and removes one pair of enclosing quotes
// from each field; the parenthesis splitter keeps parenthesised groups whole
// and drops a field's outer group parentheses:
//
//   «a, "b,c", d»  -> «a», «b,c», «d»          (quote splitter)
//   «f(a,b), c»    -> «fa,b», «c»              (parenthesis splitter)
//   «x(a)y»        -> «(xa)y»                  (a group inside a field)
//
// They walk the text by composed character sequences, each classified by
// its first unit and kept or dropped whole. With expectedLength N = 0 they
// return every field; otherwise the N-th field is the whole rest of the text
// and the result is null unless there are exactly N fields. An empty text
// gives null. A null or empty separator cuts only at U+0000.
#pragma once

#include <cstdint>

#include "foundation/NSArray.h"
#include "foundation/NSString.h"
#include "foundation/NSStringEnumeration.h"

using LXSequenceWalk = NSComposedCharacterSequences::Walk;

// The quote splitter. walk chooses how sequence boundaries are found; both
// give the same fields (a test compares them).
[[nodiscard]] RefPtr<NSArray> trimmedComponentsSeparatedByString(const RefPtr<NSString>& string,
                                                                 const RefPtr<NSString>& separator,
                                                                 uint64_t expectedLength,
                                                                 LXSequenceWalk walk = LXSequenceWalk::kFast);

// The parenthesis splitter.
[[nodiscard]] RefPtr<NSArray> trimmedComponentsSeparatedByStringAllowParentheses(
    const RefPtr<NSString>& string, const RefPtr<NSString>& separator, uint64_t expectedLength,
    LXSequenceWalk walk = LXSequenceWalk::kFast);

// Line index of the text (from 0) without its line break, or null past the
// last line and for a negative index. Breaks are LF, CR, CR LF, U+0085,
// U+2028 and U+2029; a break at the very end is not followed by a line.
[[nodiscard]] RefPtr<NSString> lineAtIndex(const RefPtr<NSString>& string, int64_t index);
