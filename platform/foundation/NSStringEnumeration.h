// Walks a string the two ways the platform enumerates one: by composed
// character sequences (what a reader sees as one character: a base
// character with its combining marks, a surrogate pair, an emoji sequence)
// and by lines.
//
// Composed character sequences are Unicode extended grapheme clusters as
// ICU's character break iterator finds them. Plain ASCII needs no iterator:
// every ASCII unit is a sequence of its own, except CR LF and an ASCII unit
// that non-ASCII marks may join, and the walk answers those from the units
// alone; the iterator is made only when the text needs it.
#pragma once

#include <cstddef>
#include <memory>
#include <string_view>

#include "foundation/NSString.h"

class NSComposedCharacterSequences {
 public:
  // How boundaries are found: kFast answers from the units where the text
  // allows it; kBreakIteratorOnly asks ICU for every one (to check that the
  // two agree).
  enum class Walk { kFast, kBreakIteratorOnly };

  // The text must outlive the walk.
  explicit NSComposedCharacterSequences(std::u16string_view text, Walk walk = Walk::kFast);
  ~NSComposedCharacterSequences();
  NSComposedCharacterSequences(const NSComposedCharacterSequences&) = delete;
  NSComposedCharacterSequences& operator=(const NSComposedCharacterSequences&) = delete;

  // The end of the sequence that starts at index, which must be the start of
  // the text or the end of an earlier sequence, and before the text's end.
  std::size_t sequenceEnd(std::size_t index) {
    if (walk_ == Walk::kFast && text_[index] < 0x80) {
      const char16_t c = text_[index];
      const std::size_t next = index + 1;
      if (next == text_.size()) return next;
      const char16_t following = text_[next];
      if (c == u'\r') return following == u'\n' ? next + 1 : next;
      // Nothing joins an ASCII unit that an ASCII unit follows, and nothing
      // ever joins a control character.
      if (following < 0x80 || c < 0x20 || c == 0x7F) return next;
    }
    return iteratorEnd(index);
  }

 private:
  std::size_t iteratorEnd(std::size_t index);

  std::u16string_view text_;
  Walk walk_;
  struct Iterator;
  std::unique_ptr<Iterator> iterator_;  // made on first need
};

// Calls block(NSRange) with each composed character sequence of text in
// order, while it returns true.
template <class Block>
void enumerateComposedCharacterSequences(std::u16string_view text, Block&& block) {
  NSComposedCharacterSequences sequences(text);
  for (std::size_t index = 0; index < text.size();) {
    const std::size_t end = sequences.sequenceEnd(index);
    if (!block(NSRange{index, end - index})) return;
    index = end;
  }
}

// True for the units that end a line: LF, CR (CR LF is one break), U+0085,
// U+2028 and U+2029.
[[nodiscard]] constexpr bool isLineBreakUnit(char16_t c) {
  return c == u'\n' || c == u'\r' || c == 0x85 || c == 0x2028 || c == 0x2029;
}

// Calls block(NSRange) with each line of text, without its line break, in
// order, while it returns true. The text after the last break is a line only
// when it is not empty, so an empty text has no lines.
template <class Block>
void enumerateLines(std::u16string_view text, Block&& block) {
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = start;
    while (end < text.size() && !isLineBreakUnit(text[end])) ++end;
    if (!block(NSRange{start, end - start})) return;
    if (end == text.size()) return;
    start = end + (text[end] == u'\r' && end + 1 < text.size() && text[end + 1] == u'\n' ? 2 : 1);
  }
}
