// Fuzzes the check made before libplist reads a binary property list. A
// list that passes must be one libplist reads, and libplist's own rewrite
// of it must pass too (the check refuses nothing that the writer makes).

#include <plist/plist.h>

#include <cstdio>
#include <cstdlib>
#include <span>

#include "foundation/BinaryPlistCheck.h"
#include "foundation/PlistNode.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, std::size_t size) {
  if (binaryPlistProblem(std::span<const uint8_t>(bytes, size))) return 0;
  plist_t parsed = nullptr;
  plist_from_bin(reinterpret_cast<const char*>(bytes), static_cast<uint32_t>(size), &parsed);
  PlistNode list(parsed);
  if (!list) {
    std::fprintf(stderr, "a list that passed the check does not parse\n");
    std::abort();
  }
  char* rewritten = nullptr;
  uint32_t length = 0;
  plist_to_bin(list.get(), &rewritten, &length);
  PlistBinary owned(rewritten);
  if (!owned || binaryPlistProblem(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(owned.get()), length))) {
    std::fprintf(stderr, "libplist's rewrite of a list fails the check\n");
    std::abort();
  }
  return 0;
}
