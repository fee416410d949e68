// Fuzzes the check made before libplist reads a binary property list. A
// list that passes must be one libplist reads; libplist's own rewrite of it
// must pass too (the check refuses nothing that the writer makes), and so
// must the rewrite by the project's writer, which must also read back as
// the same tree (unless the tree holds a date, which that writer refuses).

#include <plist/plist.h>

#include <cmath>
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

// The items of a dictionary in order, each as (key, value); a dictionary
// read from bytes may hold a key twice.
std::vector<std::pair<std::string, plist_t>> itemsOf(plist_t dictionary) {
  std::vector<std::pair<std::string, plist_t>> items;
  plist_dict_iter iter = nullptr;
  plist_dict_new_iter(dictionary, &iter);
  const std::unique_ptr<void, decltype(&std::free)> ownedIter(iter, &std::free);
  for (;;) {
    char* key = nullptr;
    plist_t value = nullptr;
    plist_dict_next_item(dictionary, iter, &key, &value);
    const std::unique_ptr<char, decltype(&std::free)> ownedKey(key, &std::free);
    if (!value) return items;
    items.emplace_back(key ? key : "", value);
  }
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
      for (const auto& item : itemsOf(node)) {
        if (holdsDate(item.second)) return true;
      }
      return false;
    default:
      return false;
  }
}

// Whether two trees hold the same values (libplist compares containers by
// identity only).
bool sameTree(plist_t a, plist_t b) {
  const plist_type type = plist_get_node_type(a);
  if (type != plist_get_node_type(b)) return false;
  if (type == PLIST_ARRAY) {
    if (plist_array_get_size(a) != plist_array_get_size(b)) return false;
    PlistArrayWalk left(a);
    PlistArrayWalk right(b);
    for (plist_t item = left.next(); item; item = left.next()) {
      if (!sameTree(item, right.next())) return false;
    }
    return true;
  }
  if (type == PLIST_DICT) {
    const auto left = itemsOf(a);
    const auto right = itemsOf(b);
    if (left.size() != right.size()) return false;
    for (std::size_t i = 0; i < left.size(); ++i) {
      if (left[i].first != right[i].first || !sameTree(left[i].second, right[i].second)) return false;
    }
    return true;
  }
  if (type == PLIST_REAL) {
    double left = 0;
    double right = 0;
    plist_get_real_val(a, &left);
    plist_get_real_val(b, &right);
    return left == right || (std::isnan(left) && std::isnan(right));
  }
  return plist_compare_node_value(a, b);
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
  if (!again || !sameTree(list.get(), again.get())) broken("the project's rewrite of a list reads back otherwise");
  return 0;
}
