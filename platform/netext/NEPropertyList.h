// Binary property lists for the control protocol: libplist behind RAII,
// a structure check that runs before libplist reads untrusted bytes, and
// conversions between property-list trees and Foundation objects.
#pragma once

#include <plist/plist.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "foundation/NSObject.h"

struct NEPlistDeleter {
  void operator()(void* node) const { plist_free(static_cast<plist_t>(node)); }
};
// An owned property-list tree; null for none.
using NEPlist = std::unique_ptr<void, NEPlistDeleter>;

// How deep the containers of a message may nest (the message's own
// dictionary counts as one level), and how many values it may hold once
// every reference is expanded.
inline constexpr int kNEPlistMaxDepth = 16;
inline constexpr uint64_t kNEPlistMaxNodes = 65536;

// What reading a binary property list would build: its nesting depth (1 for
// a single value) and its number of values, counting an object once for
// every reference to it (saturating at kNEPlistMaxNodes + 1).
struct NEBinaryPlistShape {
  int depth = 0;
  uint64_t nodes = 0;
};

// The shape of a binary property list, read from its object table without
// building it; nothing when the bytes are not a well-formed binary property
// list: a bad header or trailer, an offset or reference out of range, or a
// container that holds itself. libplist reads nested containers by
// recursion and copies an object for every reference to it, so this check
// bounds both its stack and its work before it sees untrusted bytes (a few
// hundred bytes of arrays that refer to one another a hundred times over
// would otherwise keep it busy for good).
[[nodiscard]] std::optional<NEBinaryPlistShape> NEBinaryPlistShapeOf(std::span<const uint8_t> bytes);

// Reads a binary property list whose shape stays within the bounds above;
// null otherwise.
NEPlist NEPlistFromBinary(std::span<const uint8_t> bytes);
std::vector<uint8_t> NEPlistToBinary(plist_t node);

// A Foundation object for a tree: NSString, NSNumber (integers as signed
// 64-bit values, reals, Booleans), NSData, NSDate, NSArray, NSDictionary
// with string keys. Null when the tree holds anything else or a string that
// is not UTF-8.
RefPtr<NSObject> NEObjectFromPlist(plist_t node);
// The tree for an object made of the classes above (a dictionary's keys
// must be strings), at most maxDepth deep; null otherwise.
NEPlist NEPlistFromObject(const NSObject& object, int maxDepth = kNEPlistMaxDepth);
