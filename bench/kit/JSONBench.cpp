// JSON reading throughput: LX_JSONObject on a mixed document of about 1 MB,
// first parse and cached second call, against nlohmann's parse into its own
// tree and simdjson's bare parse (the floor under the Foundation reader).
#include <benchmark/benchmark.h>
#include <simdjson.h>

#include <cstdint>
#include <nlohmann/json.hpp>
#include <random>
#include <string>

#include "foundation/NSData.h"
#include "foundation/NSJSONSerialization.h"
#include "kit/LXJSONHelper.h"

namespace {

// Records of the kind a client keeps: names, numbers of every kind, flags,
// nulls, short lists, nested objects, non-ASCII text and escapes.
std::string makeDocument(std::size_t targetBytes) {
  std::mt19937_64 random(42);
  const char* words[] = {"alpha", "tunnel", "r\\u00e9seau", "\xe4\xb8\xad\xe6\x96\x87", "line\\nbreak", "quote\\\"d",
                         "\xf0\x9f\x98\x80 emoji", "path\\/to"};
  std::string text = "[";
  for (std::size_t i = 0; text.size() < targetBytes; ++i) {
    if (i) text += ',';
    text += "{\"id\":" + std::to_string(i);
    text += ",\"name\":\"" + std::string(words[random() % 8]) + "-" + std::to_string(random() % 100000) + "\"";
    text += ",\"score\":" + std::to_string(static_cast<double>(random() % 1000000) / 1000.0);
    text += ",\"bytes\":" + std::to_string(random());
    text += ",\"delta\":" + std::to_string(-static_cast<int64_t>(random() % 100000));
    text += std::string(",\"active\":") + (random() % 2 ? "true" : "false");
    text += ",\"parent\":null";
    text += ",\"tags\":[\"" + std::string(words[random() % 8]) + "\",\"" + std::string(words[random() % 8]) + "\"]";
    text += ",\"address\":{\"host\":\"10.0." + std::to_string(random() % 256) + "." + std::to_string(random() % 256) +
            "\",\"port\":" + std::to_string(random() % 65536) + ",\"ratio\":" + std::to_string(random() % 1000) +
            ".5e-3}}";
  }
  text += "]";
  return text;
}

const std::string& document() {
  static const std::string text = makeDocument(1 << 20);
  return text;
}

void BM_LX_JSONObject(benchmark::State& state) {
  const std::string& text = document();
  for (auto _ : state) {
    // A new data object each time, over the same bytes, so nothing is cached.
    RefPtr<NSData> data = NSData::dataWithBytesNoCopy(text.data(), text.size(), false);
    RefPtr<NSObject> object = LX_JSONObject(data);
    if (!object) state.SkipWithError("refused");
    benchmark::DoNotOptimize(object);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_LX_JSONObject)->Unit(benchmark::kMillisecond);

void BM_LX_JSONObject_Cached(benchmark::State& state) {
  const std::string& text = document();
  RefPtr<NSData> data = NSData::dataWithBytesNoCopy(text.data(), text.size(), false);
  if (!LX_JSONObject(data)) state.SkipWithError("refused");
  for (auto _ : state) benchmark::DoNotOptimize(LX_JSONObject(data));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_LX_JSONObject_Cached);

void BM_NlohmannParse(benchmark::State& state) {
  const std::string& text = document();
  for (auto _ : state) {
    nlohmann::json tree = nlohmann::json::parse(text);
    benchmark::DoNotOptimize(tree);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_NlohmannParse)->Unit(benchmark::kMillisecond);

void BM_SimdjsonTapeOnly(benchmark::State& state) {
  const std::string& text = document();
  simdjson::dom::parser parser;
  for (auto _ : state) {
    auto root = parser.parse(text);
    if (root.error()) state.SkipWithError("refused");
    benchmark::DoNotOptimize(root);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_SimdjsonTapeOnly)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
