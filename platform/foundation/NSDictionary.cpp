#include "foundation/NSDictionary.h"

#include "foundation/DescriptionIndent.h"
#include "foundation/NSString.h"

NSDictionary::NSDictionary(CreateKey key, std::vector<Entry> entries) : NSObject(key) {
  for (auto& [entryKey, value] : entries) setObject(std::move(value), std::move(entryKey));
}

Ref<NSDictionary> NSDictionary::create(std::vector<Entry> entries) {
  return makeRef<NSDictionary>(CreateKey(), std::move(entries));
}

RefPtr<NSObject> NSDictionary::objectForKey(const NSObject& key) const {
  auto found = index_.find(&key);
  if (found == index_.end()) return nullptr;
  return entries_[found->second].second;
}

RefPtr<NSObject> NSDictionary::objectForKey(std::string_view utf8Key) const {
  return objectForKey(*NSString::fromUTF8Lossy(utf8Key));
}

void NSDictionary::setObject(Ref<NSObject> value, Ref<NSObject> key) {
  auto found = index_.find(key.get());
  if (found != index_.end()) {
    entries_[found->second].second = std::move(value);
    return;
  }
  index_.emplace(key.get(), entries_.size());
  entries_.emplace_back(std::move(key), std::move(value));
}

void NSDictionary::removeObject(const NSObject& key) {
  auto found = index_.find(&key);
  if (found == index_.end()) return;
  const std::size_t position = found->second;
  index_.erase(found);
  entries_.erase(entries_.begin() + static_cast<std::ptrdiff_t>(position));
  for (auto& [entryKey, entryIndex] : index_) {
    if (entryIndex > position) --entryIndex;
  }
}

void NSDictionary::removeAll() {
  index_.clear();
  entries_.clear();
}

Ref<NSString> NSDictionary::description() const {
  std::u16string text = u"{\n";
  for (const auto& [key, value] : entries_) {
    text += u"    ";
    text += key->description()->view();
    text += u" = ";
    appendIndented(text, value->description()->view());
    text += u";\n";
  }
  text += u"}";
  return NSString::create(std::move(text));
}

bool NSDictionary::isEqual(const NSObject& other) const {
  const auto* dictionary = dynamic_cast<const NSDictionary*>(&other);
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
