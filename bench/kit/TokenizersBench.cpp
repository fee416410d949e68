// The quote splitter on a large comma-separated text, ASCII and mixed
// script, against a plain std::u16string split-and-trim of the same text;
// and the parenthesis splitter on one field of many groups («a(b)c(d)...»),
// each of which encloses the field so far in parentheses. Its time must grow
// with the text's length, not with its square: compare the Complexity line
// of BM_parenthesisEnclose.
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <string>
#include <vector>

#include "kit/LXNetUtilities.h"

namespace {

constexpr std::size_t kFields = 20000;

std::u16string commaSeparated(const std::vector<std::u16string>& words) {
  std::u16string text;
  for (std::size_t i = 0; i < kFields; ++i) {
    if (i) text += u", ";
    text += words[i % words.size()];
  }
  return text;
}

const std::u16string kAscii = commaSeparated(
    {u"alpha", u"beta12", u"gamma delta", u"42", u"epsilon_zeta", u"eta", u"theta-iota-kappa", u"3.14159"});
const std::u16string kMixed = commaSeparated({u"\u4e16\u754c\u4f60\u597d", u"\u043f\u0440\u0438\u0432\u0435\u0442",
                                              u"cafe\u0301 cre\u0300me", u"42", u"\U0001F44D\U0001F3FD ok",
                                              u"\u0645\u0631\u062d\u0628\u0627", u"na\u00efve", u"\uD55C\uAD6D\uC5B4"});

bool isAsciiBlank(char16_t c) { return c == u' ' || (c >= u'\t' && c <= u'\r'); }

std::vector<std::u16string> plainSplitAndTrim(std::u16string_view text, char16_t separator) {
  std::vector<std::u16string> fields;
  std::size_t start = 0;
  while (true) {
    const std::size_t end = std::min(text.find(separator, start), text.size());
    std::size_t first = start;
    std::size_t last = end;
    while (first < last && isAsciiBlank(text[first])) ++first;
    while (last > first && isAsciiBlank(text[last - 1])) --last;
    fields.emplace_back(text.substr(first, last - first));
    if (end == text.size()) break;
    start = end + 1;
  }
  return fields;
}

void setBytes(benchmark::State& state, const std::u16string& text) {
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size() * sizeof(char16_t)));
}

void BM_quoteSplitter(benchmark::State& state, const std::u16string& text) {
  const RefPtr<NSString> string = NSString::create(text);
  const RefPtr<NSString> separator = NSString::create(u",");
  for (auto _ : state) {
    const RefPtr<NSArray> fields = trimmedComponentsSeparatedByString(string, separator, 0);
    if (!fields || fields->count() != kFields) state.SkipWithError("wrong field count");
    benchmark::DoNotOptimize(fields);
  }
  setBytes(state, text);
}

void BM_plainSplitAndTrim(benchmark::State& state, const std::u16string& text) {
  for (auto _ : state) {
    const auto fields = plainSplitAndTrim(text, u',');
    if (fields.size() != kFields) state.SkipWithError("wrong field count");
    benchmark::DoNotOptimize(fields);
  }
  setBytes(state, text);
}

// The price of the result's objects alone: the plain split, its fields made
// string objects in an array.
void BM_plainSplitToObjects(benchmark::State& state, const std::u16string& text) {
  for (auto _ : state) {
    std::vector<Ref<NSObject>> objects;
    for (auto& field : plainSplitAndTrim(text, u',')) objects.push_back(NSString::create(std::move(field)));
    benchmark::DoNotOptimize(NSMutableArray::create(std::move(objects)));
  }
  setBytes(state, text);
}

// One field of n units: «a(b)» repeated, so that every group after the
// first encloses everything before it.
std::u16string manyGroups(std::size_t units) {
  std::u16string text;
  text.reserve(units);
  while (text.size() + 4 <= units) text += u"a(b)";
  return text;
}

void BM_parenthesisEnclose(benchmark::State& state) {
  const std::size_t units = static_cast<std::size_t>(state.range(0));
  const RefPtr<NSString> string = NSString::create(manyGroups(units));
  const RefPtr<NSString> separator = NSString::create(u",");
  for (auto _ : state) {
    const RefPtr<NSArray> fields = trimmedComponentsSeparatedByStringAllowParentheses(string, separator, 0);
    if (!fields || fields->count() != 1) state.SkipWithError("wrong field count");
    benchmark::DoNotOptimize(fields);
  }
  state.SetComplexityN(static_cast<int64_t>(units));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * units * sizeof(char16_t)));
}

BENCHMARK(BM_parenthesisEnclose)
    ->RangeMultiplier(4)
    ->Range(25000, 1600000)
    ->Unit(benchmark::kMillisecond)
    ->Complexity();

BENCHMARK_CAPTURE(BM_quoteSplitter, ascii, kAscii)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_plainSplitAndTrim, ascii, kAscii)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_plainSplitToObjects, ascii, kAscii)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_quoteSplitter, mixed, kMixed)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_plainSplitAndTrim, mixed, kMixed)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  // Each run frees some 20000 objects at once; keep glibc from handing that
  // memory back to the kernel and faulting it in again on the next run,
  // which would time the kernel rather than the splitters.
  mallopt(M_TRIM_THRESHOLD, 512 << 20);
  mallopt(M_TOP_PAD, 64 << 20);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
