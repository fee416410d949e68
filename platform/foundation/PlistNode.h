// Ownership of libplist's C objects.
//
// libplist hands out trees (plist_t), iterators and serialised buffers that
// the caller must free, each with its own function. These owners free them
// on every path; a node handed to a container (plist_dict_set_item,
// plist_array_append_item) is released from its owner first, since the
// container then owns it.
#pragma once

#include <plist/plist.h>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string_view>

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
