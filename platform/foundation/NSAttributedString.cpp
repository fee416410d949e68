/*
 * Builds attributed strings as a UTF-16 text plus a list of runs, each a length and an attributes
 * dictionary, and answers lookups and appends over those runs. Both create functions go through
 * wholeRun, so a new string starts with no run when empty and exactly one otherwise. Appending
 * adds the other string's runs at the end and merges a run into the last one when their attributes
 * are equal, so run lengths keep summing to the text's length.
 */
#include "foundation/NSAttributedString.h"

#include <stdexcept>

namespace {

std::vector<NSAttributedString::Run> wholeRun(const NSString& string, const RefPtr<NSDictionary>& attributes) {
  // An empty string gets no runs at all, so attributesAtIndex throws for every index on it.
  if (string.length() == 0) return {};
  // The attributes as they are now: a mutable dictionary is copied, so that
  // what its owner changes later does not reach this text.
  if (!attributes) return {NSAttributedString::Run{string.length(), NSDictionary::create()}};
  // An immutable dictionary is shared as it is rather than copied.
  Ref<NSDictionary> carried = isKindOf<NSMutableDictionary>(attributes.get())
                                  ? NSDictionary::create(attributes->entries())
                                  : Ref<NSDictionary>::adopt(attributes);
  return {NSAttributedString::Run{string.length(), std::move(carried)}};
}

}  // namespace

NSAttributedString::NSAttributedString(CreateKey key, std::u16string text, std::vector<Run> runs)
    : NSObject(key), text_(std::move(text)), runs_(std::move(runs)) {}

Ref<NSAttributedString> NSAttributedString::create(const NSString& string, const RefPtr<NSDictionary>& attributes) {
  return makeRef<NSAttributedString>(CreateKey(), string.units(), wholeRun(string, attributes));
}

Ref<NSDictionary> NSAttributedString::attributesAtIndex(std::size_t index, NSRange* effectiveRange) const {
  std::size_t start = 0;
  for (const Run& run : runs_) {
    // Run starts are summed as the loop goes: with runs of 3 and 5, index 4 fails 4 < 3, start
    // becomes 3, then 4 < 8 matches and the range is {3, 5}.
    if (index < start + run.length) {
      if (effectiveRange) *effectiveRange = NSRange{start, run.length};
      return run.attributes;
    }
    start += run.length;
  }
  // Reached for any index at or past the summed run lengths.
  throw std::out_of_range("NSAttributedString: index past the end");
}

Ref<NSMutableAttributedString> NSMutableAttributedString::create(const NSString& string,
                                                                 const RefPtr<NSDictionary>& attributes) {
  return makeRef<NSMutableAttributedString>(CreateKey(), string.units(), wholeRun(string, attributes));
}

void NSMutableAttributedString::appendAttributedString(const NSAttributedString& other) {
  // Copy first: other may be this object.
  const std::u16string text(other.view());
  const std::vector<Run> runs = other.runs();
  text_ += text;
  for (const Run& run : runs) {
    // A run whose attributes equal the current last run's is folded into it, so appending "b" to a
    // 3-unit run with equal attributes gives one run of 4 rather than two runs.
    if (!runs_.empty() && runs_.back().attributes->isEqual(*run.attributes)) {
      runs_.back().length += run.length;
    } else {
      runs_.push_back(run);
    }
  }
}
