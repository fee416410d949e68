// Ordered collections of objects. They never hold a null pointer: absence
// is the NSNull singleton.
#pragma once

#include <cstddef>
#include <functional>
#include <initializer_list>
#include <vector>

#include "foundation/NSObject.h"

// Has no public method that changes its members; only the subclass below writes objects_.
class NSArray : public NSObject {
  NS_OBJECT_CLASS(NSArray, NSObject)

 public:
  NSArray(CreateKey key, std::vector<Ref<NSObject>> objects) : NSObject(key), objects_(std::move(objects)) {}

  static Ref<NSArray> create() { return create(std::vector<Ref<NSObject>>()); }
  static Ref<NSArray> create(std::vector<Ref<NSObject>> objects);
  static Ref<NSArray> create(std::initializer_list<Ref<NSObject>> objects) {
    return create(std::vector<Ref<NSObject>>(objects));
  }

  std::size_t count() const { return objects_.size(); }
  // at() throws std::out_of_range for an index past the end, while firstObject and lastObject
  // return null when the array is empty.
  const Ref<NSObject>& objectAtIndex(std::size_t index) const { return objects_.at(index); }
  RefPtr<NSObject> firstObject() const;
  RefPtr<NSObject> lastObject() const;
  const std::vector<Ref<NSObject>>& objects() const { return objects_; }
  auto begin() const { return objects_.begin(); }
  auto end() const { return objects_.end(); }
  bool containsObject(const NSObject& object) const;

  // A copy sorted by the comparator, which returns a negative number, 0 or a
  // positive number as `compare` does.
  Ref<NSArray> sortedArrayUsingComparator(const std::function<int(const NSObject&, const NSObject&)>& compare) const;

  RefPtr<NSString> description() const override;
  bool isEqual(const NSObject& other) const override;
  // Only the count goes into the hash, which keeps it consistent with isEqual, since equal arrays
  // always have equal counts; arrays of the same length all share a hash.
  std::size_t hash() const override { return objects_.size(); }

 protected:
  // Protected so that NSMutableArray can change the vector in place.
  std::vector<Ref<NSObject>> objects_;
};

class NSMutableArray final : public NSArray {
  NS_OBJECT_CLASS(NSMutableArray, NSArray)

 public:
  NSMutableArray(CreateKey key, std::vector<Ref<NSObject>> objects) : NSArray(key, std::move(objects)) {}

  static Ref<NSMutableArray> create() { return create(std::vector<Ref<NSObject>>()); }
  static Ref<NSMutableArray> create(std::vector<Ref<NSObject>> objects);

  // Appends at the end, even when an equal object is already present.
  void addObject(Ref<NSObject> object) { objects_.push_back(std::move(object)); }
  void insertObject(Ref<NSObject> object, std::size_t index);
  void removeObjectAtIndex(std::size_t index);
  void removeAllObjects() { objects_.clear(); }
};
