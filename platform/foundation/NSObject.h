// The root of the Foundation object layer.
//
// Objects are shared by reference count (see Ref.h) and made only by their
// classes' `create(...)` factories. Every class names itself with
// NS_OBJECT_CLASS so that its plain name is known both from an object
// (`className()`) and from the type (`T::kClassName`), which the logger and
// the keyed archives rely on.
#pragma once

#include <cstddef>
#include <memory>
#include <string_view>
#include <vector>

#include "foundation/Ref.h"

class NSString;

// Declares a Foundation class: its plain name, its superclass, and the
// overrides that report them.
#define NS_OBJECT_CLASS(Name, Base)                                               \
 public:                                                                          \
  using Super = Base;                                                             \
  static constexpr std::string_view kClassName = #Name;                           \
  std::string_view className() const override { return kClassName; }              \
  void appendClassChain(std::vector<std::string_view>& chain) const override {    \
    chain.push_back(kClassName);                                                  \
    Base::appendClassChain(chain);                                                \
  }                                                                               \
  ClassTextOperation logModuleNameOperation() const override {                    \
    return NSLogModuleNameOperationOf<Name>();                                    \
  }                                                                               \
                                                                                  \
 private:

// What an association does with the value it keeps.
enum class NSAssociationPolicy {
  // The object keeps a strong reference; reads hand out a reference of their own.
  kRetain,
  // The object keeps a weak reference: a read after the value was freed gives
  // null rather than a dangling pointer.
  kWeak,
};

class NSObject : public std::enable_shared_from_this<NSObject> {
 protected:
  // Only the classes of this layer and their subclasses can make one, so
  // objects can be made only through factories.
  struct CreateKey {
    explicit CreateKey() = default;
  };

 public:
  static constexpr std::string_view kClassName = "NSObject";

  explicit NSObject(CreateKey);
  NSObject(const NSObject&) = delete;
  NSObject& operator=(const NSObject&) = delete;
  virtual ~NSObject();

  static Ref<NSObject> create();

  // The plain name of the object's class ("NSString", "PacketTunnelProvider").
  virtual std::string_view className() const { return kClassName; }
  // The object's class, then its superclasses, up to NSObject.
  virtual void appendClassChain(std::vector<std::string_view>& chain) const {
    chain.push_back(kClassName);
  }
  std::vector<std::string_view> classChain() const;
  bool isKindOfClass(std::string_view className) const;

  // The logger's module name of the object's class: the class operation
  // `static Ref<NSString> LX_logModuleName()` that the class declares or
  // inherits, or null when it has none (the logger then takes the class's
  // name). Asked of the object, so a subclass's own answer counts wherever
  // the object is held through a superclass.
  using ClassTextOperation = Ref<NSString> (*)();
  virtual ClassTextOperation logModuleNameOperation() const { return nullptr; }

  // Text for "%@"; by default "<ClassName: 0x...>". Null where a class has
  // no text for an object; "%@" and NSDescriptionOf then write "(null)".
  virtual RefPtr<NSString> description() const;
  // Identity unless a value class says otherwise; equal objects hash alike.
  virtual bool isEqual(const NSObject& other) const { return this == &other; }
  virtual std::size_t hash() const { return reinterpret_cast<std::size_t>(this); }

  Ref<NSObject> self() { return Ref<NSObject>::adopt(shared_from_this()); }
  Ref<const NSObject> self() const { return Ref<const NSObject>::adopt(shared_from_this()); }

  // The object runtime's associations: at most one value per key, where a key
  // is the address of something private to its user.
  void setAssociatedObject(const void* key, RefPtr<NSObject> value, NSAssociationPolicy policy);
  RefPtr<NSObject> associatedObject(const void* key) const;

 private:
  struct Associations;
  mutable std::unique_ptr<Associations> associations_;
};

// The class operation LX_logModuleName of T (declared or inherited), or null.
template <class T>
NSObject::ClassTextOperation NSLogModuleNameOperationOf() {
  if constexpr (requires { T::LX_logModuleName(); }) {
    return [] { return Ref<NSString>(T::LX_logModuleName()); };
  } else {
    return nullptr;
  }
}

// Equality and hashing of objects by value, for standard containers.
struct NSObjectHash {
  std::size_t operator()(const NSObject* object) const { return object ? object->hash() : 0; }
  std::size_t operator()(const RefPtr<NSObject>& object) const { return (*this)(object.get()); }
};
struct NSObjectEqual {
  bool operator()(const NSObject* a, const NSObject* b) const { return a == b || (a && b && a->isEqual(*b)); }
  bool operator()(const RefPtr<NSObject>& a, const RefPtr<NSObject>& b) const { return (*this)(a.get(), b.get()); }
};

// True for an object of class T or of a subclass.
template <class T>
bool isKindOf(const NSObject* object) {
  return object && dynamic_cast<const T*>(object) != nullptr;
}
