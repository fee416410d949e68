// Key-value collections. Keys are compared by `isEqual` and `hash`; entries
// keep the order in which they were first set, so descriptions are stable.
// They never hold a null pointer.
#pragma once

#include <cstddef>
#include <initializer_list>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "foundation/NSObject.h"

class NSDictionary : public NSObject {
  NS_OBJECT_CLASS(NSDictionary, NSObject)

 public:
  using Entry = std::pair<Ref<NSObject>, Ref<NSObject>>;

  NSDictionary(CreateKey key, std::vector<Entry> entries);

  static Ref<NSDictionary> create() { return create(std::vector<Entry>()); }
  // A later entry with an equal key replaces the earlier one's value.
  static Ref<NSDictionary> create(std::vector<Entry> entries);
  static Ref<NSDictionary> create(std::initializer_list<Entry> entries) {
    return create(std::vector<Entry>(entries));
  }

  std::size_t count() const { return entries_.size(); }
  RefPtr<NSObject> objectForKey(const NSObject& key) const;
  // Convenience for the common string key.
  RefPtr<NSObject> objectForKey(std::string_view utf8Key) const;
  template <class T>
  RefPtr<T> objectForKeyOfClass(std::string_view utf8Key) const {
    return dynamicRefCast<T>(objectForKey(utf8Key));
  }
  const std::vector<Entry>& entries() const { return entries_; }
  auto begin() const { return entries_.begin(); }
  auto end() const { return entries_.end(); }

  RefPtr<NSString> description() const override;
  bool isEqual(const NSObject& other) const override;
  std::size_t hash() const override { return entries_.size(); }

 protected:
  void setObject(Ref<NSObject> value, Ref<NSObject> key);
  void removeObject(const NSObject& key);
  void removeAll();

 private:
  // The position among the first `count` entries of the one whose key
  // equals `key`, or `count`.
  std::size_t positionOfKey(const NSObject& key, std::size_t count) const;
  // Takes note of the entry at `position`, which was just added.
  void didAddEntry(std::size_t position);
  void rebuildIndex();

  std::vector<Entry> entries_;
  // A dictionary of fewer than kIndexedCount entries is searched entry by
  // entry, which costs less than keeping an index (most dictionaries are
  // small); a larger one also indexes its keys. Keys point into entries_,
  // whose objects never move.
  static constexpr std::size_t kIndexedCount = 12;
  std::unordered_map<const NSObject*, std::size_t, NSObjectHash, NSObjectEqual> index_;
};

class NSMutableDictionary final : public NSDictionary {
  NS_OBJECT_CLASS(NSMutableDictionary, NSDictionary)

 public:
  NSMutableDictionary(CreateKey key, std::vector<Entry> entries) : NSDictionary(key, std::move(entries)) {}

  static Ref<NSMutableDictionary> create() { return create(std::vector<Entry>()); }
  static Ref<NSMutableDictionary> create(std::vector<Entry> entries);

  void setObjectForKey(Ref<NSObject> value, Ref<NSObject> key) { setObject(std::move(value), std::move(key)); }
  void removeObjectForKey(const NSObject& key) { removeObject(key); }
  void removeAllObjects() { removeAll(); }
};
