// Fuzzes the keyed unarchiver with arbitrary bytes. Whatever decodes must
// archive again, and that archive must decode to an equal graph. (The bytes
// of two archives of equal graphs may differ: an object shared in one graph
// is archived once, its equal copies in another once each.)

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "foundation/NSArray.h"
#include "foundation/NSCoding.h"
#include "foundation/NSData.h"
#include "foundation/NSDate.h"
#include "foundation/NSDictionary.h"
#include "foundation/NSError.h"
#include "foundation/NSNull.h"
#include "foundation/NSNumber.h"
#include "foundation/NSString.h"

namespace {

// A class with its own coding, so the fuzzer reaches class decoders too.
class FuzzRecord final : public NSObject, public NSSecureCoding {
  NS_OBJECT_CLASS(FuzzRecord, NSObject)

 public:
  FuzzRecord(CreateKey key, RefPtr<NSObject> object, int64_t number, bool flag, double real)
      : NSObject(key), object_(std::move(object)), number_(number), flag_(flag), real_(real) {}

  // Writes the four fields under the keys "object", "number", "flag" and "real"; initWithCoder
  // reads them back under the same keys.
  void encodeWithCoder(NSCoder& coder) const override {
    coder.encodeObject(object_, "object");
    coder.encodeInt64(number_, "number");
    coder.encodeBool(flag_, "flag");
    coder.encodeDouble(real_, "real");
  }

  static RefPtr<FuzzRecord> initWithCoder(NSCoder& coder);

  RefPtr<NSObject> object_;
  int64_t number_;
  bool flag_;
  double real_;
};

// Built once on first call and shared by both decodes of the fuzz input and by FuzzRecord's own
// decoder, so a record can hold another record or any of these classes, and nothing else.
const std::vector<const NSClassInfo*>& allowedClasses() {
  static const std::vector<const NSClassInfo*> allowed = {
      &NSClassInfoOf<NSString>(), &NSClassInfoOf<NSNumber>(),     &NSClassInfoOf<NSData>(),
      &NSClassInfoOf<NSDate>(),   &NSClassInfoOf<NSArray>(),      &NSClassInfoOf<NSDictionary>(),
      &NSClassInfoOf<NSNull>(),   &NSClassInfoOf<FuzzRecord>()};
  return allowed;
}

// The nested object is decoded first, against the same allowed classes; the scalars are read only
// once that object decode has not failed.
RefPtr<FuzzRecord> FuzzRecord::initWithCoder(NSCoder& coder) {
  RefPtr<NSObject> object = coder.decodeObjectOfClasses(allowedClasses(), "object");
  // A failed object decode yields no record at all, rather than a record whose object is null.
  if (coder.hasFailed()) return nullptr;
  return makeRef<FuzzRecord>(CreateKey(), object, coder.decodeInt64ForKey("number"), coder.decodeBoolForKey("flag"),
                             coder.decodeDoubleForKey("real"));
}

// Plain == would make a NaN unequal to itself and fail every round trip that carries one; with ==
// left in place, 0.0 and -0.0 still count as the same.
bool sameReal(double a, double b) { return (std::isnan(a) && std::isnan(b)) || a == b; }

// Equality of two graphs, where NaN equals NaN.
bool same(const NSObject* a, const NSObject* b) {
  // Null matches only null.
  if (!a || !b) return a == b;
  // The class names are checked first, which is what lets the static_casts below treat b as a's
  // type.
  if (a->className() != b->className()) return false;
  if (const auto* number = dynamic_cast<const NSNumber*>(a)) {
    const auto* other = static_cast<const NSNumber*>(b);
    // Two floating-point numbers compare through sameReal; in every other case a boolean never
    // matches a non-boolean number, so true and 1 are told apart.
    if (number->isFloatingPoint() && other->isFloatingPoint()) {
      return sameReal(number->doubleValue(), other->doubleValue());
    }
    return number->isBoolean() == other->isBoolean() && number->isEqual(*other);
  }
  if (const auto* date = dynamic_cast<const NSDate*>(a)) {
    return sameReal(date->timeIntervalSince1970(), static_cast<const NSDate*>(b)->timeIntervalSince1970());
  }
  if (const auto* array = dynamic_cast<const NSArray*>(a)) {
    const auto* other = static_cast<const NSArray*>(b);
    if (array->count() != other->count()) return false;
    for (std::size_t i = 0; i < array->count(); ++i) {
      if (!same(array->objectAtIndex(i).get(), other->objectAtIndex(i).get())) return false;
    }
    return true;
  }
  // Entries are paired by their position in entries(), so the two dictionaries must list them in
  // the same order to match.
  if (const auto* dictionary = dynamic_cast<const NSDictionary*>(a)) {
    const auto* other = static_cast<const NSDictionary*>(b);
    if (dictionary->count() != other->count()) return false;
    for (std::size_t i = 0; i < dictionary->count(); ++i) {
      const auto& [key, value] = dictionary->entries()[i];
      const auto& [otherKey, otherValue] = other->entries()[i];
      if (!same(key.get(), otherKey.get()) || !same(value.get(), otherValue.get())) return false;
    }
    return true;
  }
  // The nested object is compared recursively, the real field with the NaN rule.
  if (const auto* record = dynamic_cast<const FuzzRecord*>(a)) {
    const auto* other = static_cast<const FuzzRecord*>(b);
    return same(record->object_.get(), other->object_.get()) && record->number_ == other->number_ &&
           record->flag_ == other->flag_ && sameReal(record->real_, other->real_);
  }
  // Every other class (strings, data, null) falls back to the class's own isEqual.
  return a->isEqual(*b);
}

// Prints the error's description when there is one, then aborts so the fuzzer records the input.
[[noreturn]] void broken(const char* what, const RefPtr<NSError>& error) {
  std::fprintf(stderr, "invariant broken: %s (%s)\n", what, error ? error->description()->UTF8String().c_str() : "");
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, std::size_t size) {
  Ref<NSData> input = NSData::dataWithBytesNoCopy(bytes, size, false);
  RefPtr<NSError> error;
  RefPtr<NSObject> decoded = NSKeyedUnarchiver::unarchivedObjectOfClasses(allowedClasses(), *input, &error);
  // Bytes that do not decode are not a failure; only decoded graphs are checked further.
  if (!decoded) return 0;

  RefPtr<NSData> archived = NSKeyedArchiver::archivedDataWithRootObject(*decoded, true, &error);
  if (!archived) broken("a decoded graph does not archive", error);
  RefPtr<NSObject> again = NSKeyedUnarchiver::unarchivedObjectOfClasses(allowedClasses(), *archived, &error);
  if (!again) broken("our own archive does not decode", error);
  // Compared with same rather than isEqual, so a NaN in the graph does not count as a change.
  if (!same(decoded.get(), again.get())) broken("the graph changed on the way through an archive", nullptr);
  return 0;
}
