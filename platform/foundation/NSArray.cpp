/*
 * Implements the ordered collections over one vector of Ref<NSObject> that both classes share.
 * Readers such as count, firstObject, containsObject and description only read that vector.
 * Sorting copies it and wraps the result through NSArray::create, so the result is an NSArray even
 * when the receiver is an NSMutableArray. Only NSMutableArray's methods change the vector in
 * place; an index past the end is clamped on insert and ignored on removal.
 */
#include "foundation/NSArray.h"

#include <algorithm>

#include "foundation/DescriptionIndent.h"
#include "foundation/NSString.h"

Ref<NSArray> NSArray::create(std::vector<Ref<NSObject>> objects) {
  return makeRef<NSArray>(CreateKey(), std::move(objects));
}

RefPtr<NSObject> NSArray::firstObject() const {
  if (objects_.empty()) return nullptr;
  return objects_.front();
}

RefPtr<NSObject> NSArray::lastObject() const {
  if (objects_.empty()) return nullptr;
  return objects_.back();
}

// Matches by isEqual rather than by identity, trying members in order and stopping at the first
// match.
bool NSArray::containsObject(const NSObject& object) const {
  return std::any_of(objects_.begin(), objects_.end(),
                     [&](const Ref<NSObject>& member) { return member->isEqual(object); });
}

Ref<NSArray> NSArray::sortedArrayUsingComparator(
    const std::function<int(const NSObject&, const NSObject&)>& compare) const {
  std::vector<Ref<NSObject>> sorted = objects_;
  // The stable sort keeps members for which compare returns 0 in their original order; "< 0" turns
  // the three-way result into the strict ordering the sort needs.
  std::stable_sort(sorted.begin(), sorted.end(),
                   [&](const Ref<NSObject>& a, const Ref<NSObject>& b) { return compare(*a, *b) < 0; });
  return create(std::move(sorted));
}

RefPtr<NSString> NSArray::description() const {
  if (objects_.empty()) return "(\n)"_ns;
  std::u16string text = u"(";
  for (std::size_t i = 0; i < objects_.size(); ++i) {
    text += u"\n    ";
    // appendIndented adds four blanks after each newline inside a member's description, so a
    // nested collection is indented one level deeper; members a and b give "(\n    a,\n    b\n)".
    appendIndented(text, NSDescriptionOf(objects_[i].get())->view());
    if (i + 1 < objects_.size()) text += u',';
  }
  text += u"\n)";
  return NSString::create(std::move(text));
}

bool NSArray::isEqual(const NSObject& other) const {
  const auto* array = dynamic_cast<const NSArray*>(&other);
  // The dynamic_cast lets an NSMutableArray equal an NSArray with equal members in the same order.
  if (!array || array->count() != count()) return false;
  for (std::size_t i = 0; i < count(); ++i) {
    if (!objects_[i]->isEqual(*array->objects_[i])) return false;
  }
  return true;
}

Ref<NSMutableArray> NSMutableArray::create(std::vector<Ref<NSObject>> objects) {
  return makeRef<NSMutableArray>(CreateKey(), std::move(objects));
}

void NSMutableArray::insertObject(Ref<NSObject> object, std::size_t index) {
  // An index past the end appends: index 10 on three members inserts at 3.
  objects_.insert(objects_.begin() + static_cast<std::ptrdiff_t>(std::min(index, objects_.size())), std::move(object));
}

void NSMutableArray::removeObjectAtIndex(std::size_t index) {
  // An index past the end leaves the array unchanged.
  if (index < objects_.size()) objects_.erase(objects_.begin() + static_cast<std::ptrdiff_t>(index));
}
