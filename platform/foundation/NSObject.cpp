/*
 * Backs the root class: names come from the chain NS_OBJECT_CLASS builds, the default description
 * prints name and address, and associations live in a map made on first set. Every read and write
 * of an object's associations holds one of sixteen striped locks chosen by its address.
 */
#include "foundation/NSObject.h"

#include <array>
#include <cstdint>
#include <mutex>
#include <unordered_map>
#include <variant>

#include "foundation/NSFormat.h"
#include "foundation/NSString.h"

// Each key holds a strong or a weak reference, per the policy given when it was set.
struct NSObject::Associations {
  using Value = std::variant<RefPtr<NSObject>, WeakPtr<NSObject>>;
  std::unordered_map<const void*, Value> values;
};

namespace {

// Associations of all objects are guarded by a few striped locks, so an
// object pays for no lock of its own.
std::mutex& associationLock(const NSObject* object) {
  static std::array<std::mutex, 16> locks;
  // The shift drops low address bits that alignment keeps alike, so objects at 0x1000 and 0x1010
  // get locks 0 and 1.
  return locks[(reinterpret_cast<std::uintptr_t>(object) >> 4) % locks.size()];
}

}  // namespace

NSObject::NSObject(CreateKey) {}

NSObject::~NSObject() = default;

Ref<NSObject> NSObject::create() { return makeRef<NSObject>(CreateKey()); }

std::vector<std::string_view> NSObject::classChain() const {
  std::vector<std::string_view> chain;
  appendClassChain(chain);
  return chain;
}

bool NSObject::isKindOfClass(std::string_view name) const {
  for (std::string_view member : classChain()) {
    if (member == name) return true;
  }
  return false;
}

RefPtr<NSString> NSObject::description() const {
  return NSStringWithFormat("<%s: %p>", std::string(className()), static_cast<const void*>(this));
}

void NSObject::setAssociatedObject(const void* key, RefPtr<NSObject> value, NSAssociationPolicy policy) {
  // Declared before the guard, so it is destroyed after the unlock: freeing the old value may run
  // a destructor that takes the same non-recursive stripe lock.
  RefPtr<NSObject> released;  // freed after the lock is let go
  std::lock_guard lock(associationLock(this));
  if (!associations_) associations_ = std::make_unique<Associations>();
  auto found = associations_->values.find(key);
  if (found != associations_->values.end()) {
    if (auto* strong = std::get_if<RefPtr<NSObject>>(&found->second)) released = std::move(*strong);
    associations_->values.erase(found);
  }
  // A null value only clears the key.
  if (!value) return;
  if (policy == NSAssociationPolicy::kRetain) {
    associations_->values.emplace(key, std::move(value));
  } else {
    associations_->values.emplace(key, WeakPtr<NSObject>(value));
  }
}

RefPtr<NSObject> NSObject::associatedObject(const void* key) const {
  std::lock_guard lock(associationLock(this));
  if (!associations_) return nullptr;
  auto found = associations_->values.find(key);
  if (found == associations_->values.end()) return nullptr;
  if (auto* strong = std::get_if<RefPtr<NSObject>>(&found->second)) return *strong;
  // A weak value whose object was freed locks to null.
  return std::get<WeakPtr<NSObject>>(found->second).lock();
}
