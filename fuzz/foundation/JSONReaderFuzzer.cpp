// Fuzzes the JSON reader. Whatever the bytes, it gives an object or an error,
// never both and never neither; what it reads it can write, the written text
// reads back as an equal object and writes again to the same bytes; the
// mutable-container read equals the immutable one; and it never accepts a
// text that nlohmann's validator (a second, independent reader) refuses.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string_view>

#include "foundation/NSData.h"
#include "foundation/NSJSONSerialization.h"

namespace {

void check(bool condition, const char* what) {
  if (!condition) {
    std::fprintf(stderr, "invariant broken: %s\n", what);
    std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, std::size_t size) {
  Ref<NSData> data = NSData::create(bytes, size);
  RefPtr<NSError> error;
  RefPtr<NSObject> object = NSJSONSerialization::JSONObjectWithData(*data, NSJSONReadingFragmentsAllowed, &error);
  check(!object != !error, "exactly one of object and error");
  if (!object) return 0;

  const std::string_view text(reinterpret_cast<const char*>(bytes), size);
  check(nlohmann::json::accept(text), "accepted a text that nlohmann refuses");

  RefPtr<NSObject> mutableObject = NSJSONSerialization::JSONObjectWithData(
      *data, NSJSONReadingFragmentsAllowed | NSJSONReadingMutableContainers, nullptr);
  check(mutableObject && mutableObject->isEqual(*object), "mutable read equals immutable read");

  RefPtr<NSData> written = NSJSONSerialization::dataWithJSONObject(*object, NSJSONWritingFragmentsAllowed, &error);
  check(written && !error, "what was read can be written");
  RefPtr<NSObject> reread = NSJSONSerialization::JSONObjectWithData(*written, NSJSONReadingFragmentsAllowed, &error);
  check(reread && !error, "written text reads back");
  check(reread->isEqual(*object), "read back equal");
  RefPtr<NSData> rewritten = NSJSONSerialization::dataWithJSONObject(*reread, NSJSONWritingFragmentsAllowed, nullptr);
  check(rewritten && rewritten->isEqualToData(*written), "writing is stable");
  return 0;
}
