#include "foundation/NSStringEnumeration.h"

#include <unicode/brkiter.h>
#include <unicode/utext.h>
#include <unicode/utf16.h>

namespace {

// A character break iterator is costly to make, so each thread keeps one to
// hand out; a walk inside a walk makes its own.
thread_local std::unique_ptr<icu::BreakIterator> spareIterator;

std::unique_ptr<icu::BreakIterator> takeIterator() {
  if (spareIterator) return std::move(spareIterator);
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::BreakIterator> iterator(icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
  if (U_FAILURE(status)) return nullptr;
  return iterator;
}

}  // namespace

struct NSComposedCharacterSequences::Iterator {
  explicit Iterator(std::u16string_view text) : iterator(takeIterator()) {
    if (!iterator) return;
    UErrorCode status = U_ZERO_ERROR;
    utext_openUChars(&utext, text.data(), static_cast<int64_t>(text.size()), &status);
    iterator->setText(&utext, status);
    if (U_FAILURE(status)) iterator.reset();
  }
  ~Iterator() {
    utext_close(&utext);
    if (iterator && !spareIterator) spareIterator = std::move(iterator);
  }

  UText utext = UTEXT_INITIALIZER;
  std::unique_ptr<icu::BreakIterator> iterator;  // null when ICU could not make one
};

NSComposedCharacterSequences::NSComposedCharacterSequences(std::u16string_view text, Walk walk)
    : text_(text), walk_(walk) {}

NSComposedCharacterSequences::~NSComposedCharacterSequences() = default;

std::size_t NSComposedCharacterSequences::iteratorEnd(std::size_t index) {
  if (!iterator_) iterator_ = std::make_unique<Iterator>(text_);
  if (iterator_->iterator) {
    const int32_t end = iterator_->iterator->following(static_cast<int32_t>(index));
    if (end != icu::BreakIterator::DONE) return static_cast<std::size_t>(end);
  }
  // Without ICU's iterator (it could not be made), code points stand in.
  std::size_t end = index + 1;
  if (U16_IS_LEAD(text_[index]) && end < text_.size() && U16_IS_TRAIL(text_[end])) ++end;
  return end;
}
