/*
 * Keeps a dictionary as a vector of key-value pairs in first-set order, and finds a key through
 * positionOfKey. Below kIndexedCount entries that is a scan that compares each key by identity,
 * then by isEqual. From then on it is a hash index from key object to position. didAddEntry builds
 * the index when the twelfth entry arrives and adds each later entry to it. A removal shifts
 * positions, so rebuildIndex redoes the whole index.
 */
#include "foundation/NSDictionary.h"

#include "foundation/DescriptionIndent.h"
#include "foundation/NSString.h"

NSDictionary::NSDictionary(CreateKey key, std::vector<Entry> entries) : NSObject(key), entries_(std::move(entries)) {
  // The entries are taken over in place: the first `kept` have distinct
  // keys, and each further entry either replaces the value of the kept entry
  // with an equal key or joins the kept ones.
  std::size_t kept = 0;
  // Lookups search only the first `kept` entries, so a duplicate finds the entry already kept. The
  // index, once built, covers exactly those entries, because only didAddEntry fills it here.
  for (std::size_t i = 0; i < entries_.size(); ++i) {
    const std::size_t position = positionOfKey(*entries_[i].first, kept);
    if (position < kept) {
      entries_[position].second = std::move(entries_[i].second);
      continue;
    }
    // Moving a Ref moves the pointer, not the key object, so keys already in the index stay valid.
    if (kept != i) entries_[kept] = std::move(entries_[i]);
    didAddEntry(kept++);
  }
  entries_.erase(entries_.begin() + static_cast<std::ptrdiff_t>(kept), entries_.end());
}

Ref<NSDictionary> NSDictionary::create(std::vector<Entry> entries) {
  return makeRef<NSDictionary>(CreateKey(), std::move(entries));
}

std::size_t NSDictionary::positionOfKey(const NSObject& key, std::size_t count) const {
  if (count < kIndexedCount) {
    for (std::size_t i = 0; i < count; ++i) {
      const NSObject* entryKey = entries_[i].first.get();
      if (entryKey == &key || entryKey->isEqual(key)) return i;
    }
    return count;
  }
  // Only the index is searched here, so the index must cover exactly the first `count` entries.
  auto found = index_.find(&key);
  return found == index_.end() ? count : found->second;
}

void NSDictionary::didAddEntry(std::size_t position) {
  // Adding position 11 makes twelve entries: all twelve, positions 0 to 11, go into the index at
  // once.
  if (position + 1 == kIndexedCount) {
    index_.reserve(kIndexedCount);
    for (std::size_t i = 0; i <= position; ++i) index_.emplace(entries_[i].first.get(), i);
  } else if (position + 1 > kIndexedCount) {
    index_.emplace(entries_[position].first.get(), position);
  }
}

void NSDictionary::rebuildIndex() {
  index_.clear();
  if (entries_.size() < kIndexedCount) return;
  index_.reserve(entries_.size());
  for (std::size_t i = 0; i < entries_.size(); ++i) index_.emplace(entries_[i].first.get(), i);
}

RefPtr<NSObject> NSDictionary::objectForKey(const NSObject& key) const {
  const std::size_t position = positionOfKey(key, entries_.size());
  if (position == entries_.size()) return nullptr;
  return entries_[position].second;
}

RefPtr<NSObject> NSDictionary::objectForKey(std::string_view utf8Key) const {
  // A temporary key string is built on every call.
  return objectForKey(*NSString::fromUTF8Lossy(utf8Key));
}

void NSDictionary::setObject(Ref<NSObject> value, Ref<NSObject> key) {
  const std::size_t position = positionOfKey(*key, entries_.size());
  if (position < entries_.size()) {
    entries_[position].second = std::move(value);
    return;
  }
  entries_.emplace_back(std::move(key), std::move(value));
  // The old size, which positionOfKey returned for a missing key, is the new entry's position.
  didAddEntry(position);
}

void NSDictionary::removeObject(const NSObject& key) {
  const std::size_t position = positionOfKey(key, entries_.size());
  if (position == entries_.size()) return;
  entries_.erase(entries_.begin() + static_cast<std::ptrdiff_t>(position));
  // Each entry after the removed one moves down a place, so the whole index is built again. Under
  // kIndexedCount entries it stays empty.
  rebuildIndex();
}

void NSDictionary::removeAll() {
  index_.clear();
  entries_.clear();
}

RefPtr<NSString> NSDictionary::description() const {
  std::u16string text = u"{\n";
  for (const auto& [key, value] : entries_) {
    text += u"    ";
    text += NSDescriptionOf(key.get())->view();
    text += u" = ";
    // Indenting the value keeps a nested multi-line description aligned; the key is not indented.
    appendIndented(text, NSDescriptionOf(value.get())->view());
    text += u";\n";
  }
  text += u"}";
  return NSString::create(std::move(text));
}

bool NSDictionary::isEqual(const NSObject& other) const {
  const auto* dictionary = dynamic_cast<const NSDictionary*>(&other);
  // With equal counts and distinct keys, finding each key in the other with an equal value is
  // enough; order is not compared.
  if (!dictionary || dictionary->count() != count()) return false;
  for (const auto& [key, value] : entries_) {
    RefPtr<NSObject> otherValue = dictionary->objectForKey(*key);
    if (!otherValue || !otherValue->isEqual(*value)) return false;
  }
  return true;
}

Ref<NSMutableDictionary> NSMutableDictionary::create(std::vector<Entry> entries) {
  return makeRef<NSMutableDictionary>(CreateKey(), std::move(entries));
}
