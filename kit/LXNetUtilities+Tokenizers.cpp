#include "kit/LXNetUtilities+Tokenizers.h"

#include <algorithm>
#include <string>
#include <vector>

#include "base/NoDestructor.h"
#include "foundation/NSCharacterSet.h"
#include "kit/LXNetUtilities+Strings.h"

namespace {

// The scanner states both splitters share.
enum class State : int32_t {
  kBeforeField = 0,  // the field buffer is empty
  kBareField = 1,
  kAfterClose = 2,  // after a closing quote or the closing parenthesis
  kInside = 3,      // inside quotes or parentheses
};

constexpr char16_t kDoubleQuote = u'"';
constexpr char16_t kSingleQuote = u'\'';
constexpr char16_t kOpenParenthesis = u'(';
constexpr char16_t kCloseParenthesis = u')';

// What one call fixes before its walk.
struct Setup {
  Setup(std::u16string_view text, const RefPtr<NSString>& separator, uint64_t expected)
      : blanks(*NSCharacterSet::whitespaceAndNewlineCharacterSet()),
        text(text),
        // A null or empty separator has no first unit; it stands for U+0000.
        separator(separator && separator->length() > 0 ? separator->characterAtIndex(0) : u'\0'),
        separatorIsBlank(blanks.characterIsMember(this->separator)),
        expected(expected) {}

  // A blank when the separator is not one: skipped before a field, kept
  // after a closing quote or parenthesis.
  bool isOtherBlank(char16_t c) const { return !separatorIsBlank && blanks.characterIsMember(c); }

  const NSCharacterSet& blanks;
  const std::u16string_view text;
  const char16_t separator;  // S
  const bool separatorIsBlank;
  const uint64_t expected;  // N; 0 for any number of fields
};

Ref<NSObject> fieldOf(std::u16string_view text) { return NSString::create(text); }

// The fields found so far. Room for N is only a hint, and never more than
// the text can fill.
class Fields {
 public:
  explicit Fields(const Setup& setup) : expected_(setup.expected) {
    fields_.reserve(std::min<uint64_t>(setup.expected, setup.text.size() + 1));
  }

  // The rest rule's test: the next field is the last one expected.
  bool restIsLastField() const { return expected_ != 0 && fields_.size() == expected_ - 1; }
  void add(std::u16string_view field) { fields_.push_back(fieldOf(field)); }
  void addEmpty() {
    static const NoDestructor<Ref<NSObject>> empty(fieldOf(u""));
    fields_.push_back(*empty);
  }

  // Null unless N is 0 or there are exactly N fields.
  RefPtr<NSArray> result() && {
    if (expected_ != 0 && fields_.size() != expected_) return nullptr;
    return NSMutableArray::create(std::move(fields_));
  }

 private:
  uint64_t expected_;
  std::vector<Ref<NSObject>> fields_;
};

// The quote splitter. Its buffer is always one stretch of the text: once a
// field has begun, every sequence is appended until the field is emitted.
class QuoteSplitter {
 public:
  explicit QuoteSplitter(const Setup& setup) : setup_(setup), fields_(setup) {}

  // Takes one sequence through the table; false when the rest rule has
  // ended the walk.
  bool visit(NSRange sequence) {
    const char16_t c = setup_.text[sequence.location];
    switch (state_) {
      case State::kBeforeField:
        if (fields_.restIsLastField()) {
          fields_.add(LXTrimAndRemoveQuoteView(setup_.text.substr(sequence.location)));
          return false;
        }
        if (setup_.isOtherBlank(c)) return true;
        if (c == kSingleQuote || c == kDoubleQuote) {
          append(sequence);
          openQuote_ = c;
          state_ = State::kInside;
        } else if (c == setup_.separator) {
          fields_.addEmpty();
        } else {
          append(sequence);
          state_ = State::kBareField;
        }
        return true;
      case State::kBareField:
        if (c == kDoubleQuote) {
          append(sequence);
          openQuote_ = c;
          state_ = State::kInside;
        } else if (c == setup_.separator) {
          emit();
        } else {
          append(sequence);
        }
        return true;
      case State::kAfterClose:
        if (c == setup_.separator) {
          emit();
        } else if (setup_.isOtherBlank(c)) {
          append(sequence);
        } else {
          append(sequence);
          state_ = State::kBareField;
        }
        return true;
      case State::kInside:
        append(sequence);
        if (c == openQuote_) state_ = State::kAfterClose;
        return true;
    }
    return true;
  }

  RefPtr<NSArray> finish() && {
    if (state_ != State::kBeforeField) emit();
    return std::move(fields_).result();
  }

 private:
  void append(NSRange sequence) {
    if (state_ == State::kBeforeField) bufferStart_ = sequence.location;
    bufferEnd_ = sequence.end();
  }
  void emit() {
    fields_.add(LXTrimAndRemoveQuoteView(setup_.text.substr(bufferStart_, bufferEnd_ - bufferStart_)));
    state_ = State::kBeforeField;
  }

  const Setup& setup_;
  Fields fields_;
  State state_ = State::kBeforeField;
  char16_t openQuote_ = 0;
  std::size_t bufferStart_ = 0;
  std::size_t bufferEnd_ = 0;
};

// The parenthesis splitter. Group parentheses at depth 1 never enter the
// buffer, and a group inside a field encloses the buffer, so the buffer is
// a string of its own. One pass, linear in the text's length.
class ParenthesisSplitter {
 public:
  explicit ParenthesisSplitter(const Setup& setup) : setup_(setup), fields_(setup) {}

  bool visit(NSRange sequence) {
    const char16_t c = setup_.text[sequence.location];
    switch (state_) {
      case State::kBeforeField:
        if (fields_.restIsLastField()) {
          fields_.add(trimAndRemoveDoubleQuotes(setup_.text.substr(sequence.location)));
          return false;
        }
        if (setup_.isOtherBlank(c)) return true;
        if (c == kOpenParenthesis) {
          ++depth_;
          state_ = State::kInside;
        } else if (c == setup_.separator) {
          fields_.addEmpty();
        } else {
          append(sequence);
          state_ = State::kBareField;
        }
        return true;
      case State::kBareField:
        if (c == kOpenParenthesis) {
          ++depth_;
          state_ = State::kInside;
        } else if (c == setup_.separator) {
          emit();
        } else {
          append(sequence);
        }
        return true;
      case State::kAfterClose:
        if (c == setup_.separator) {
          emit();
        } else if (setup_.isOtherBlank(c)) {
          append(sequence);
        } else {
          enclose();
          append(sequence);
          state_ = State::kBareField;
        }
        return true;
      case State::kInside:
        if (c == kCloseParenthesis && depth_ == 1) {
          depth_ = 0;
          state_ = State::kAfterClose;
        } else if (c == kCloseParenthesis) {
          --depth_;
          append(sequence);
        } else if (c == kOpenParenthesis) {
          ++depth_;
          append(sequence);
        } else {
          append(sequence);
        }
        return true;
    }
    return true;
  }

  RefPtr<NSArray> finish() && {
    if (state_ != State::kBeforeField) emit();
    return std::move(fields_).result();
  }

 private:
  // The rest of the text as the last field: trimmed, and without one pair of
  // enclosing double quotes; single quotes stay.
  static std::u16string_view trimAndRemoveDoubleQuotes(std::u16string_view rest) {
    const std::u16string_view trimmed = LXTrimmedView(rest);
    if (trimmed.size() >= 2 && trimmed.front() == kDoubleQuote && trimmed.back() == kDoubleQuote) {
      return trimmed.substr(1, trimmed.size() - 2);
    }
    return trimmed;
  }

  void append(NSRange sequence) { buffer_ += setup_.text.substr(sequence.location, sequence.length); }
  // Puts the buffer so far between parentheses. The opening ones all stand
  // at the front, so they are counted here and written once, when the field
  // is emitted: inserting each at the front would cost the buffer's length
  // every time.
  void enclose() {
    ++leadingOpenParentheses_;
    buffer_.push_back(kCloseParenthesis);
  }
  void emit() {
    if (leadingOpenParentheses_ > 0) {
      buffer_.insert(0, leadingOpenParentheses_, kOpenParenthesis);
      leadingOpenParentheses_ = 0;
    }
    fields_.add(LXTrimmedView(buffer_));
    buffer_.clear();
    state_ = State::kBeforeField;
  }

  const Setup& setup_;
  Fields fields_;
  State state_ = State::kBeforeField;
  int32_t depth_ = 0;  // above 0 exactly while inside a group
  // The field is these opening parentheses followed by the buffer.
  std::size_t leadingOpenParentheses_ = 0;
  std::u16string buffer_;
};

// The frame both splitters share: one walk over the composed character
// sequences, which the rest rule may end early.
template <class Splitter>
RefPtr<NSArray> split(const RefPtr<NSString>& string, const RefPtr<NSString>& separator, uint64_t expected,
                      LXSequenceWalk walk) {
  if (!string || string->length() == 0) return nullptr;
  const std::u16string_view text = string->view();
  const Setup setup(text, separator, expected);
  Splitter splitter(setup);
  NSComposedCharacterSequences sequences(text, walk);
  for (std::size_t index = 0; index < text.size();) {
    const std::size_t end = sequences.sequenceEnd(index);
    if (!splitter.visit(NSRange{index, end - index})) break;
    index = end;
  }
  return std::move(splitter).finish();
}

}  // namespace

RefPtr<NSArray> trimmedComponentsSeparatedByString(const RefPtr<NSString>& string, const RefPtr<NSString>& separator,
                                                   uint64_t expectedLength, LXSequenceWalk walk) {
  return split<QuoteSplitter>(string, separator, expectedLength, walk);
}

RefPtr<NSArray> trimmedComponentsSeparatedByStringAllowParentheses(const RefPtr<NSString>& string,
                                                                   const RefPtr<NSString>& separator,
                                                                   uint64_t expectedLength, LXSequenceWalk walk) {
  return split<ParenthesisSplitter>(string, separator, expectedLength, walk);
}

RefPtr<NSString> lineAtIndex(const RefPtr<NSString>& string, int64_t index) {
  if (!string || index < 0) return nullptr;
  const std::u16string_view text = string->view();
  RefPtr<NSString> line;
  int64_t count = 0;
  enumerateLines(text, [&](NSRange range) {
    if (count == index) {
      line = NSString::create(text.substr(range.location, range.length));
      return false;
    }
    ++count;
    return true;
  });
  return line;
}
