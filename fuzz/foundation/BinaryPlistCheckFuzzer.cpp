// Fuzzes the check made before libplist reads a binary property list. A
// list that passes must be one libplist reads; libplist's own rewrite of it
// must pass too (the check refuses nothing that the writer makes), and so
// must the rewrite by the project's writer, which must also read back as
// the same tree (unless the tree holds a date, which that writer refuses).

#include <plist/plist.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "foundation/BinaryPlistCheck.h"
#include "foundation/BinaryPlistWriter.h"
#include "foundation/PlistNode.h"

namespace {

[[noreturn]] void broken(const char* what) {
  std::fprintf(stderr, "%s\n", what);
  std::abort();
}

bool holdsDate(plist_t node) {
  switch (plist_get_node_type(node)) {
    case PLIST_DATE:
      return true;
    case PLIST_ARRAY: {
      PlistArrayWalk walk(node);
      while (plist_t item = walk.next()) {
        if (holdsDate(item)) return true;
      }
      return false;
    }
    case PLIST_DICT:
      for (const auto& item : plistItemsOf(node)) {
        if (holdsDate(item.second)) return true;
      }
      return false;
    default:
      return false;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, std::size_t size) {
  if (binaryPlistProblem(std::span<const uint8_t>(bytes, size))) return 0;
  plist_t parsed = nullptr;
  plist_from_bin(reinterpret_cast<const char*>(bytes), static_cast<uint32_t>(size), &parsed);
  PlistNode list(parsed);
  if (!list) broken("a list that passed the check does not parse");

  char* rewritten = nullptr;
  uint32_t length = 0;
  plist_to_bin(list.get(), &rewritten, &length);
  PlistBinary owned(rewritten);
  if (!owned || binaryPlistProblem(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(owned.get()), length))) {
    broken("libplist's rewrite of a list fails the check");
  }

  std::optional<std::vector<uint8_t>> ours = binaryPlistFromTree(list.get());
  if (!ours) {
    if (!holdsDate(list.get())) broken("the project's writer refuses a list without dates");
    return 0;
  }
  if (binaryPlistProblem(*ours)) broken("the project's rewrite of a list fails the check");
  plist_t reread = nullptr;
  plist_from_bin(reinterpret_cast<const char*>(ours->data()), static_cast<uint32_t>(ours->size()), &reread);
  PlistNode again(reread);
  if (!again || !plistTreesHoldSameValues(list.get(), again.get())) broken("the project's rewrite of a list reads back otherwise");
  return 0;
}
