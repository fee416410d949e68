// Fuzzes the field tokenizers and line access. The first byte picks the
// separator, the second the expected field count N (0 to 4); each further
// byte is an ASCII unit or, from 0x80 up, one of a set of units that give
// composed character sequences their shapes (marks, joiners, surrogates,
// Unicode blanks and line breaks).
//
// Invariants: the walk with the ASCII shortcut and the walk that asks the
// break iterator for every boundary give the same fields; with N = 0 and no
// quotes or parentheses in the text, both splitters give the trimmed pieces
// between separators; with N > 0 the result is null or N fields, of which
// the first N - 1 are the first fields of the N = 0 result; lines hold no
// line break.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "foundation/NSCharacterSet.h"
#include "kit/LXNetUtilities.h"

namespace {

void check(bool condition, const char* what) {
  if (!condition) {
    std::fprintf(stderr, "invariant broken: %s\n", what);
    std::abort();
  }
}

constexpr char16_t kSeparators[] = {u',', u' ', u'\t', u'=', u'x', u'"', u'(', u'\'', 0x3000, 0x0301, u'\0'};

constexpr char16_t kShapes[] = {
    0x0301, 0x0308, 0x0323, 0x200D, 0x200C, 0xFE0F, 0xD83D, 0xDE00, 0xDC4D, 0xD83C, 0xDFFD, 0xDDE9, 0xDDEA,
    0x1100, 0x1161, 0x11A8, 0xAC00, 0x0600, 0x0915, 0x094D, 0x0E33, 0x3000, 0x00A0, 0x0085, 0x2028, 0x2029,
    0x000D, 0x000A, 0x00E9, 0x4E16, 0x0645, 0xFFFD, 0x0000, 0x200B, 0x1F3B, 0x093F, 0x0903, 0x1160, 0xDBFF};

using Fields = std::vector<std::u16string>;

Fields fieldsOf(const RefPtr<NSArray>& array) {
  Fields fields;
  for (const Ref<NSObject>& field : *array) fields.push_back(dynamicRefCast<NSString>(field)->units());
  return fields;
}

bool isBlank(char16_t c) { return NSCharacterSet::whitespaceAndNewlineCharacterSet()->characterIsMember(c); }

// The fields of a text without quotes or parentheses, from the sequences
// alone: pieces between the sequences that begin with the separator, each
// without the sequences that begin with a blank at its start (unless the
// separator is a blank), trimmed; a last piece left empty is no field.
Fields piecesBetweenSeparators(std::u16string_view text, char16_t separator) {
  const bool separatorIsBlank = isBlank(separator);
  Fields fields;
  std::u16string piece;
  bool started = false;
  NSComposedCharacterSequences sequences(text, LXSequenceWalk::kBreakIteratorOnly);
  for (std::size_t index = 0; index < text.size();) {
    const NSRange sequence{index, sequences.sequenceEnd(index) - index};
    index = sequence.end();
    const char16_t first = text[sequence.location];
    if (first == separator) {
      fields.push_back(std::u16string(LXTrimmedView(piece)));
      piece.clear();
      started = false;
    } else if (started || separatorIsBlank || !isBlank(first)) {
      piece += text.substr(sequence.location, sequence.length);
      started = true;
    }
  }
  if (started) fields.push_back(std::u16string(LXTrimmedView(piece)));
  return fields;
}

using Splitter = RefPtr<NSArray> (*)(const RefPtr<NSString>&, const RefPtr<NSString>&, uint64_t, LXSequenceWalk);

void checkSplitter(Splitter split, const RefPtr<NSString>& text, const RefPtr<NSString>& separator, uint64_t expected,
                   bool plain) {
  const RefPtr<NSArray> fast = split(text, separator, expected, LXSequenceWalk::kFast);
  const RefPtr<NSArray> slow = split(text, separator, expected, LXSequenceWalk::kBreakIteratorOnly);
  check((fast == nullptr) == (slow == nullptr), "both walks agree on null");
  if (text->length() == 0) check(fast == nullptr, "an empty text gives null");
  if (!fast) return;
  const Fields fields = fieldsOf(fast);
  check(fields == fieldsOf(slow), "both walks give the same fields");

  const Fields all = fieldsOf(split(text, separator, 0, LXSequenceWalk::kFast));
  if (expected == 0) {
    if (plain) check(fields == piecesBetweenSeparators(text->view(), separator->characterAtIndex(0)), "trimmed pieces");
    return;
  }
  check(fields.size() == expected, "N fields or null");
  check(all.size() >= expected - 1, "the N = 0 result has the first N - 1 fields");
  for (std::size_t i = 0; i + 1 < expected; ++i) check(fields[i] == all[i], "fields before the rest are the same");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const char16_t separatorUnit = kSeparators[data[0] % std::size(kSeparators)];
  const uint64_t expected = data[1] % 5;
  std::u16string units;
  for (std::size_t i = 2; i < size; ++i) {
    units += data[i] < 0x80 ? static_cast<char16_t>(data[i]) : kShapes[(data[i] - 0x80) % std::size(kShapes)];
  }
  const RefPtr<NSString> text = NSString::create(units);
  const RefPtr<NSString> separator = NSString::create(std::u16string(1, separatorUnit));
  const bool plain = units.find_first_of(u"\"'()") == std::u16string::npos;

  checkSplitter(trimmedComponentsSeparatedByString, text, separator, expected, plain);
  checkSplitter(trimmedComponentsSeparatedByStringAllowParentheses, text, separator, expected, plain);

  for (int64_t index = 0; index < 4; ++index) {
    const RefPtr<NSString> line = lineAtIndex(text, index);
    if (!line) {
      check(lineAtIndex(text, index + 1) == nullptr, "no line after the last");
      break;
    }
    for (const char16_t c : line->view()) check(!isLineBreakUnit(c), "a line holds no line break");
  }
  return 0;
}
