// Ownership of libplist's C objects.
//
// libplist hands out trees (plist_t), iterators and serialised buffers that
// the caller must free, each with its own function. These owners free them
// on every path; a node handed to a container (plist_dict_set_item,
// plist_array_append_item) is released from its owner first, since the
// container then owns it.
#pragma once

#include <plist/plist.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

struct PlistNodeFree {
  void operator()(plist_t node) const { plist_free(node); }
};
// A tree that nobody else owns.
using PlistNode = std::unique_ptr<void, PlistNodeFree>;

struct PlistBinaryFree {
  void operator()(char* bytes) const { plist_to_bin_free(bytes); }
};
using PlistBinary = std::unique_ptr<char, PlistBinaryFree>;

// Walks the members of an array node in order; the node stays the caller's.
class PlistArrayWalk {
 public:
  explicit PlistArrayWalk(plist_t array) : array_(array) {
    plist_array_iter iter = nullptr;
    plist_array_new_iter(array, &iter);
    iter_.reset(iter);
  }
  // The next member, or null after the last.
  plist_t next() {
    plist_t item = nullptr;
    if (iter_) plist_array_next_item(array_, iter_.get(), &item);
    return item;
  }

 private:
  struct IterFree {
    void operator()(void* iter) const { std::free(iter); }
  };
  plist_t array_;
  std::unique_ptr<void, IterFree> iter_;
};

inline bool plistIs(plist_t node, plist_type type) { return node && plist_get_node_type(node) == type; }

// The text of a string node (UTF-8, not copied), or nothing for another node.
inline std::optional<std::string_view> plistStringView(plist_t node) {
  if (!plistIs(node, PLIST_STRING)) return std::nullopt;
  uint64_t length = 0;
  const char* text = plist_get_string_ptr(node, &length);
  if (!text) return std::nullopt;
  return std::string_view(text, length);
}

// The items of a dictionary in order, each as (key, value); a dictionary
// read from bytes may hold a key twice.
inline std::vector<std::pair<std::string, plist_t>> plistItemsOf(plist_t dictionary) {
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

// Whether two trees hold the same values in the same order, reals equal or
// both NaN (libplist's own comparison looks at containers' identity only).
inline bool plistTreesHoldSameValues(plist_t a, plist_t b) {
  const plist_type type = plist_get_node_type(a);
  if (type != plist_get_node_type(b)) return false;
  if (type == PLIST_ARRAY) {
    if (plist_array_get_size(a) != plist_array_get_size(b)) return false;
    PlistArrayWalk left(a);
    PlistArrayWalk right(b);
    for (plist_t item = left.next(); item; item = left.next()) {
      if (!plistTreesHoldSameValues(item, right.next())) return false;
    }
    return true;
  }
  if (type == PLIST_DICT) {
    const auto left = plistItemsOf(a);
    const auto right = plistItemsOf(b);
    if (left.size() != right.size()) return false;
    for (std::size_t i = 0; i < left.size(); ++i) {
      if (left[i].first != right[i].first || !plistTreesHoldSameValues(left[i].second, right[i].second)) {
        return false;
      }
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
