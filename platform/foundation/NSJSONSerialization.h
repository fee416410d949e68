// The platform's JSON reader and writer: JSON text (UTF-8) to and from the
// Foundation layer's objects.
//
// Reading makes NSDictionary, NSArray, NSString, NSNumber (integers that fit
// int64 or uint64 stay integers, every other number is a double; true and
// false are Boolean numbers) and NSNull. The reader is strict: text that is
// not valid UTF-8, an unpaired surrogate escape, a number out of the double
// range, nesting deeper than NSJSONMaximumNestingDepth or anything after the
// top-level value is refused with an NSError, and no object is made.
//
// Writing takes the same classes and makes compact JSON (no blanks, keys in
// the dictionary's own order). It refuses, with an NSError, a key that is not
// a string, a NaN or infinite number, an object of any other class, nesting
// deeper than NSJSONMaximumNestingDepth (which also stops a container that
// holds itself), and a top level that is not an array or a dictionary unless
// NSJSONWritingFragmentsAllowed is set.
//
//   JSONObjectWithData(*NSData::create("[1, 2.5, \"x\"]"), 0, &error)  ->  an NSArray (1, 2.5, "x")
//   dataWithJSONObject(*NSDictionary::create({{"a"_ns, one}}), 0, &error)  ->  the bytes {"a":1}
#pragma once

#include <cstddef>
#include <cstdint>

#include "foundation/NSData.h"
#include "foundation/NSError.h"
#include "foundation/NSErrorDomain.h"
#include "foundation/NSObject.h"

using NSJSONReadingOptions = uint32_t;
// Arrays and dictionaries are NSMutableArray and NSMutableDictionary.
inline constexpr NSJSONReadingOptions NSJSONReadingMutableContainers = 1u << 0;
// A top-level value that is not an array or a dictionary is accepted.
inline constexpr NSJSONReadingOptions NSJSONReadingFragmentsAllowed = 1u << 2;

using NSJSONWritingOptions = uint32_t;
// A top-level string, number or null is written.
inline constexpr NSJSONWritingOptions NSJSONWritingFragmentsAllowed = 1u << 2;

// Containers nested deeper than this are refused by reader and writer alike.
// Only containers count: a string, number or null, or an empty container,
// inside the deepest one adds no level, so what the writer writes the reader
// reads.
inline constexpr std::size_t NSJSONMaximumNestingDepth = 512;

// Error codes of NSCocoaErrorDomain used by the reader and the writer.
inline constexpr int64_t NSPropertyListReadCorruptError = 3840;
inline constexpr int64_t NSPropertyListWriteInvalidError = 3852;

class NSJSONSerialization final {
 public:
  NSJSONSerialization() = delete;

  // The object that the JSON text in `data` describes; null with *error set
  // (when error is not null) when the text is refused.
  static RefPtr<NSObject> JSONObjectWithData(const NSData& data, NSJSONReadingOptions options, RefPtr<NSError>* error);

  // The compact JSON text of `object` as UTF-8; null with *error set (when
  // error is not null) when the object cannot be written as JSON.
  static RefPtr<NSData> dataWithJSONObject(const NSObject& object, NSJSONWritingOptions options, RefPtr<NSError>* error);
};
