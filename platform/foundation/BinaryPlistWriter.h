// A writer of binary property lists ("bplist00") from a libplist tree.
//
// libplist 2.2's own writer (plist_to_bin) shares equal values through a
// hash table of a fixed size, so its time grows with the square of the
// number of nodes: 80,000 objects of one shape in a keyed archive took more
// than a second. This writer shares equal scalars (strings, dictionary keys,
// numbers, UIDs; not data) through a table that grows with them, and writes
// every container once, in time linear in the size of the tree. It walks
// the tree recursively, so it is meant for shallow trees such as keyed
// archives (a handful of levels; the read check allows 32).
//
// What it writes is what BinaryPlistCheck accepts and libplist 2.2 reads
// back as the same tree: strings in ASCII when they are ASCII and in
// UTF-16 otherwise, integers in 1, 2, 4 or 8 bytes (the 8-byte form is read
// back as the same 64 bits), reals in 8 bytes, UIDs in 1, 2 or 4 bytes.
//
//   std::optional<std::vector<uint8_t>> bytes = binaryPlistFromTree(tree);
#pragma once

#include <plist/plist.h>

#include <cstdint>
#include <optional>
#include <vector>

// The binary property list of the tree, or nothing when the tree holds a
// node of a kind this writer does not write (dates, and UIDs or strings
// that the reader would not take back: a UID above 2^32 - 1, a string that
// is not valid UTF-8).
std::optional<std::vector<uint8_t>> binaryPlistFromTree(plist_t tree);
