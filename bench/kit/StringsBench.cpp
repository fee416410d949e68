// String helpers against the plain std::u16string loop a caller would
// otherwise write, on ASCII and on mixed-script text.
#include <benchmark/benchmark.h>

#include <string>

#include "kit/LXNetUtilities.h"

namespace {

// Has three spaces and a tab before the words, and a newline and two spaces after them. All of
// these are ASCII blanks, so plainTrim strips both ends.
const std::u16string kAsciiField = u"   \tsome ascii words of a typical field\n  ";
// Opens with U+3000 and ends with U+00A0 and a newline. isAsciiBlank treats neither U+3000 nor
// U+00A0 as blank, so plainTrim removes only the final newline here. The emoji takes two UTF-16
// units.
const std::u16string kMixedField = u"\u3000 Gr\u00fc\u00dfe aus \u4e16\u754c, \u0645\u0631\u062d\u0628\u0627 \U0001F600\u00a0\n";
const std::u16string kAsciiUrl = u"HTTPS://www.example.com/some/path?query=1";
// The scheme is upper case, so kPrefix matches both URLs only when case is ignored. The non-ASCII
// part lies after the prefix.
const std::u16string kMixedUrl = u"HTTPS://\u4f8b\u3048.\u30c6\u30b9\u30c8/\u30d1\u30b9";
const std::u16string kPrefix = u"https://";

// Appends `piece` `times` times. For example, the 45-unit ASCII sentence repeated 100 times gives
// 4500 units, which setBytes reports as 9000 bytes per iteration.
std::u16string repeated(std::u16string_view piece, std::size_t times) {
  std::u16string text;
  for (std::size_t i = 0; i < times; ++i) text += piece;
  return text;
}

const std::u16string kAsciiText = repeated(u"the quick brown fox jumps over the lazy dog; ", 100);
const std::u16string kMixedText = repeated(u"the \u5feb\u901f fox \u00fcber the \u0444\u043e\u043a\u0441 \U0001F98A dog; ", 100);

// The obvious loops.
bool isAsciiBlank(char16_t c) { return c == u' ' || (c >= u'\t' && c <= u'\r'); }

// Moves `start` forward and `end` back over ASCII blanks. The `end > start` bound makes an
// all-blank input such as "  \t" stop with start == end == 3 and return an empty string.
std::u16string plainTrim(std::u16string_view text) {
  std::size_t start = 0;
  std::size_t end = text.size();
  while (start < end && isAsciiBlank(text[start])) ++start;
  while (end > start && isAsciiBlank(text[end - 1])) --end;
  return std::u16string(text.substr(start, end - start));
}

// Adds 32 only to units in A–Z. Every other unit, including each non-ASCII one, passes through
// unchanged.
char16_t asciiLower(char16_t c) { return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c + 32) : c; }

bool plainHasPrefixCaseInsensitive(std::u16string_view text, std::u16string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    if (asciiLower(text[i]) != asciiLower(prefix[i])) return false;
  }
  return true;
}

// Each new search starts at the end of the previous match, so matches never overlap. kWord occurs
// twice in each repeated sentence, giving 200 matches in either 100-piece text.
int64_t plainCount(std::u16string_view text, std::u16string_view target) {
  int64_t count = 0;
  for (std::size_t at = text.find(target); at != std::u16string_view::npos; at = text.find(target, at + target.size())) {
    ++count;
  }
  return count;
}

// Counts UTF-16 storage at two bytes per unit, not the UTF-8 length.
void setBytes(benchmark::State& state, std::size_t units) {
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * units * sizeof(char16_t)));
}

// The string object is built before the loop, so only the trim is timed.
void BM_trimmedString(benchmark::State& state, const std::u16string& text) {
  const RefPtr<NSString> string = NSString::create(text);
  for (auto _ : state) benchmark::DoNotOptimize(trimmedString(string));
  setBytes(state, text.size());
}

void BM_plainTrim(benchmark::State& state, const std::u16string& text) {
  for (auto _ : state) benchmark::DoNotOptimize(plainTrim(text));
  setBytes(state, text.size());
}

// The plain loop with its result made a string object, as trimmedString's is:
// the difference to BM_plainTrim is the price of the object.
void BM_plainTrimToObject(benchmark::State& state, const std::u16string& text) {
  for (auto _ : state) benchmark::DoNotOptimize(NSString::create(plainTrim(text)));
  setBytes(state, text.size());
}

// Sets no byte count: the plain loop reads at most the prefix's eight units, whatever the text's
// length.
void BM_hasPrefixCaseInsensitive(benchmark::State& state, const std::u16string& text) {
  const RefPtr<NSString> string = NSString::create(text);
  const RefPtr<NSString> prefix = NSString::create(kPrefix);
  for (auto _ : state) benchmark::DoNotOptimize(LX_hasPrefixCaseInsensitive(string, prefix));
}

void BM_plainHasPrefixCaseInsensitive(benchmark::State& state, const std::u16string& text) {
  for (auto _ : state) benchmark::DoNotOptimize(plainHasPrefixCaseInsensitive(text, kPrefix));
}

// The counted word; neither side knows it when compiled.
const std::u16string kWord = u"the";

// Both the text and the target object are built before the loop. `options` is 0, NSLiteralSearch
// or NSCaseInsensitiveSearch, as registered below.
void BM_numberOfSubstring(benchmark::State& state, const std::u16string& text, NSStringCompareOptions options) {
  const RefPtr<NSString> string = NSString::create(text);
  const Ref<NSString> target = NSString::create(kWord);
  for (auto _ : state) benchmark::DoNotOptimize(LX_numberOfSubstring(string, *target, options));
  setBytes(state, text.size());
}

void BM_plainCount(benchmark::State& state, const std::u16string& text) {
  for (auto _ : state) benchmark::DoNotOptimize(plainCount(text, kWord));
  setBytes(state, text.size());
}

// Each field is timed through trimmedString and through plainTrim. The ASCII field also gets the
// plain loop plus object creation.
BENCHMARK_CAPTURE(BM_trimmedString, ascii, kAsciiField);
BENCHMARK_CAPTURE(BM_plainTrim, ascii, kAsciiField);
BENCHMARK_CAPTURE(BM_plainTrimToObject, ascii, kAsciiField);
BENCHMARK_CAPTURE(BM_trimmedString, mixed, kMixedField);
BENCHMARK_CAPTURE(BM_plainTrim, mixed, kMixedField);

BENCHMARK_CAPTURE(BM_hasPrefixCaseInsensitive, ascii, kAsciiUrl);
BENCHMARK_CAPTURE(BM_plainHasPrefixCaseInsensitive, ascii, kAsciiUrl);
BENCHMARK_CAPTURE(BM_hasPrefixCaseInsensitive, mixed, kMixedUrl);
BENCHMARK_CAPTURE(BM_plainHasPrefixCaseInsensitive, mixed, kMixedUrl);

BENCHMARK_CAPTURE(BM_numberOfSubstring, ascii_default, kAsciiText, 0);
BENCHMARK_CAPTURE(BM_numberOfSubstring, ascii_literal, kAsciiText, NSLiteralSearch);
BENCHMARK_CAPTURE(BM_numberOfSubstring, ascii_caseInsensitive, kAsciiText, NSCaseInsensitiveSearch);
BENCHMARK_CAPTURE(BM_plainCount, ascii, kAsciiText);
BENCHMARK_CAPTURE(BM_numberOfSubstring, mixed_default, kMixedText, 0);
BENCHMARK_CAPTURE(BM_numberOfSubstring, mixed_literal, kMixedText, NSLiteralSearch);
BENCHMARK_CAPTURE(BM_plainCount, mixed, kMixedText);

}  // namespace

BENCHMARK_MAIN();
