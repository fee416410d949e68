// Binary property lists for the control protocol: bounded reading of
// untrusted bytes, and conversions between property-list trees and
// Foundation objects.
#pragma once

#include <plist/plist.h>

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "foundation/NSObject.h"
#include "foundation/PlistNode.h"

// How deep the containers of a message may nest (the message's own
// dictionary counts as one level), and how many values and payload bytes
// the tree read from one message may hold, where a value referred to twice
// counts twice.
inline constexpr int kNEPlistMaxDepth = 16;
inline constexpr uint64_t kNEPlistMaxNodes = 65536;
inline constexpr uint64_t kNEPlistMaxBytes = uint64_t{4} << 20;

// Reads a binary property list after the structural check of the
// Foundation layer has passed it within the bounds above; null otherwise.
PlistNode NEPlistFromBinary(std::span<const uint8_t> bytes);
std::vector<uint8_t> NEPlistToBinary(plist_t node);

// A Foundation object for a tree: NSString, NSNumber (integers as signed
// 64-bit values, reals, Booleans), NSData, NSArray, NSDictionary with string
// keys. Null when the tree holds anything else or a string that is not
// UTF-8. Dates are refused too: libplist 2.2 reads a date's fraction of a
// second wrongly (before 2001 with the wrong sign), so one could not travel
// intact.
RefPtr<NSObject> NEObjectFromPlist(plist_t node);
// The tree for an object made of the classes above (a dictionary's keys
// must be strings), at most maxDepth deep; null otherwise.
PlistNode NEPlistFromObject(const NSObject& object, int maxDepth = kNEPlistMaxDepth);
