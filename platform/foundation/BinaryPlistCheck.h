// A structural check of a binary property list, made before libplist reads it.
//
// libplist 2.2's reader trusts the shape of its input more than bytes from
// outside deserve: it follows object references recursively with no depth
// limit (a long chain of one-member arrays overflows the stack), it builds a
// separate copy of an object for every reference to it (a few hundred bytes
// of doubly-referenced arrays expand to billions of nodes), and it scans
// the whole current path for cycles at every node. It also reads some
// values other than the format means them (16-byte integers, NUL bytes in
// strings, lone surrogates). This check walks the same structure iteratively and refuses
// all of that, so libplist only ever sees lists it reads safely and exactly.
#pragma once

#include <cstdint>
#include <span>

struct BinaryPlistLimits {
  // Containers inside containers, the top object counting as 1.
  uint32_t maxDepth = 32;
  // Nodes and payload bytes of the tree that libplist would build, where an
  // object referenced twice counts twice.
  uint64_t maxTreeNodes = uint64_t{1} << 18;
  uint64_t maxTreeBytes = uint64_t{32} << 20;
};

// Null when `bytes` is a binary property list that libplist 2.2 reads
// safely within the limits; otherwise a short text saying what is wrong.
//   binaryPlistProblem(bytes) == nullptr  // then plist_from_bin(bytes) is safe
const char* binaryPlistProblem(std::span<const uint8_t> bytes, const BinaryPlistLimits& limits = {});
