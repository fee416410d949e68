// Keyed-archive encoding time against the number of objects.
//
// BM_Encode*: LX_serializationToData of an array of n empty arrays (n
// objects of one shape) and of n small points of a secure-coding class; the
// time per object should stay flat as n grows.
// BM_Writer*: the binary property list of a tree shaped as such an archive
// (n dictionaries {"$class": UID, "NS.objects": []}), by libplist's
// plist_to_bin and by the project's writer; the first grows with the square
// of n, which is why the archiver uses the second.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "foundation/BinaryPlistWriter.h"
#include "foundation/NSArray.h"
#include "foundation/NSCoding.h"
#include "foundation/PlistNode.h"
#include "kit/LXUtilities.h"

namespace {

class BenchPoint final : public NSObject, public NSSecureCoding {
  NS_OBJECT_CLASS(BenchPoint, NSObject)

 public:
  BenchPoint(CreateKey key, int64_t x, Ref<NSString> label) : NSObject(key), x_(x), label_(std::move(label)) {}
  static Ref<BenchPoint> create(int64_t x, Ref<NSString> label) {
    return makeRef<BenchPoint>(CreateKey(), x, std::move(label));
  }
  void encodeWithCoder(NSCoder& coder) const override {
    coder.encodeInt64(x_, "x");
    coder.encodeObject(label_.get(), "label");
  }

 private:
  int64_t x_;
  Ref<NSString> label_;
};

void encode(benchmark::State& state, const Ref<NSObject>& object) {
  for (auto _ : state) {
    RefPtr<NSData> data = LX_serializationToData(object);
    if (!data) state.SkipWithError("encoding failed");
    benchmark::DoNotOptimize(data);
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

void BM_EncodeEmptyArrays(benchmark::State& state) {
  std::vector<Ref<NSObject>> members;
  for (int64_t i = 0; i < state.range(0); ++i) members.push_back(NSArray::create());
  encode(state, NSArray::create(std::move(members)));
}
BENCHMARK(BM_EncodeEmptyArrays)->Arg(10000)->Arg(20000)->Arg(40000)->Unit(benchmark::kMillisecond);

void BM_EncodePoints(benchmark::State& state) {
  std::vector<Ref<NSObject>> members;
  for (int64_t i = 0; i < state.range(0); ++i) {
    members.push_back(BenchPoint::create(i, NSString::fromUTF8Lossy("p" + std::to_string(i))));
  }
  encode(state, NSArray::create(std::move(members)));
}
BENCHMARK(BM_EncodePoints)->Arg(5000)->Arg(10000)->Arg(20000)->Unit(benchmark::kMillisecond);

// {"$archiver": ..., "$objects": ["$null", {"$class": UID(1), "NS.objects": []} x n]}
PlistNode archiveShapedTree(int64_t n) {
  PlistNode objects(plist_new_array());
  plist_array_append_item(objects.get(), plist_new_string("$null"));
  for (int64_t i = 0; i < n; ++i) {
    plist_t object = plist_new_dict();
    plist_dict_set_item(object, "$class", plist_new_uid(1));
    plist_dict_set_item(object, "NS.objects", plist_new_array());
    plist_array_append_item(objects.get(), object);
  }
  PlistNode archive(plist_new_dict());
  plist_dict_set_item(archive.get(), "$archiver", plist_new_string("NSKeyedArchiver"));
  plist_dict_set_item(archive.get(), "$objects", objects.release());
  return archive;
}

void BM_WriterLibplist(benchmark::State& state) {
  const PlistNode tree = archiveShapedTree(state.range(0));
  for (auto _ : state) {
    char* bytes = nullptr;
    uint32_t length = 0;
    plist_to_bin(tree.get(), &bytes, &length);
    PlistBinary owned(bytes);
    benchmark::DoNotOptimize(owned);
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_WriterLibplist)->Arg(10000)->Arg(20000)->Arg(40000)->Arg(80000)->Unit(benchmark::kMillisecond);

void BM_WriterProject(benchmark::State& state) {
  const PlistNode tree = archiveShapedTree(state.range(0));
  for (auto _ : state) {
    std::optional<std::vector<uint8_t>> bytes = binaryPlistFromTree(tree.get());
    benchmark::DoNotOptimize(bytes);
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_WriterProject)->Arg(10000)->Arg(20000)->Arg(40000)->Arg(80000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
