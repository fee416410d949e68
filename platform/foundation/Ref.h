// Shared ownership for Foundation objects.
//
// Every Foundation object is made by a `create(...)` factory and shared by
// reference count. `Ref<T>` is a reference that is never null; `RefPtr<T>`
// (a plain std::shared_ptr) may be null and says so; `WeakPtr<T>` is for a
// callback that may outlive the object it points at.
#pragma once

#include <cassert>
#include <concepts>
#include <cstddef>
#include <memory>
#include <utility>

template <class T>
using RefPtr = std::shared_ptr<T>;

template <class T>
using WeakPtr = std::weak_ptr<T>;

template <class T>
class Ref {
 public:
  // Adopts a pointer the caller knows is not null.
  static Ref adopt(std::shared_ptr<T> object) {
    assert(object != nullptr);
    return Ref(std::move(object));
  }

  template <class U>
    requires std::convertible_to<U*, T*>
  Ref(const Ref<U>& other) : object_(other.ptr()) {}  // NOLINT: implicit upcast

  T* operator->() const { return object_.get(); }
  T& operator*() const { return *object_; }
  T* get() const { return object_.get(); }

  const std::shared_ptr<T>& ptr() const& { return object_; }
  std::shared_ptr<T> ptr() && { return std::move(object_); }

  template <class U>
    requires std::convertible_to<T*, U*>
  operator std::shared_ptr<U>() const& {  // NOLINT: a Ref is a RefPtr that is set
    return object_;
  }
  template <class U>
    requires std::convertible_to<T*, U*>
  operator std::shared_ptr<U>() && {  // NOLINT
    return std::move(object_);
  }

  WeakPtr<T> weak() const { return object_; }

  friend bool operator==(const Ref& a, const Ref& b) { return a.object_ == b.object_; }

 private:
  explicit Ref(std::shared_ptr<T> object) : object_(std::move(object)) {}
  std::shared_ptr<T> object_;
};

// Makes a new object owned by a Ref; factories call this.
template <class T, class... Args>
Ref<T> makeRef(Args&&... args) {
  return Ref<T>::adopt(std::make_shared<T>(std::forward<Args>(args)...));
}

// Downcast that yields null when the object is of another class.
template <class T, class U>
RefPtr<T> dynamicRefCast(const std::shared_ptr<U>& object) {
  return std::dynamic_pointer_cast<T>(object);
}
template <class T, class U>
RefPtr<T> dynamicRefCast(const Ref<U>& object) {
  return std::dynamic_pointer_cast<T>(object.ptr());
}
