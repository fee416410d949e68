// Secure coding: how objects take part in keyed archives.
//
// A class opts in by deriving from NSSecureCoding, writing its state in
// encodeWithCoder, and giving a static `initWithCoder(NSCoder&)` that
// returns the decoded object or null. Decoding is secure: an archive may
// only hold, at each place, the classes that the decoder asks for there
// (a subclass of one counts), so bytes from outside can never make this
// process build an object of a class it did not expect.
//
//   class Point : public NSObject, public NSSecureCoding {
//     void encodeWithCoder(NSCoder& coder) const override { coder.encodeInt64(x, "x"); }
//     static RefPtr<Point> initWithCoder(NSCoder& coder);
//   };
//   RefPtr<Point> p = NSKeyedUnarchiver::unarchivedObjectOfClass<Point>(*data, nullptr);
#pragma once

#include <concepts>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <string_view>
#include <vector>

#include "foundation/NSArray.h"
#include "foundation/NSErrorDomain.h"
#include "foundation/NSObject.h"

class NSCoder;
class NSData;
class NSError;
class NSString;

// Codes of archive errors in NSCocoaErrorDomain (foundation/NSErrorDomain.h):
// data that is no readable archive (or holds a class that was not asked
// for), and an object that cannot be archived.
inline constexpr int64_t NSCoderReadCorruptError = 4864;
inline constexpr int64_t NSCoderInvalidValueError = 4866;

class NSSecureCoding {
 public:
  virtual ~NSSecureCoding() = default;
  virtual void encodeWithCoder(NSCoder& coder) const = 0;
};

// What the keyed archives know of a class: its name, its superclasses'
// names, and how to decode one.
struct NSClassInfo {
  std::string_view name;
  std::vector<std::string_view> chain;  // name first, NSObject last
  std::function<RefPtr<NSObject>(NSCoder&)> decode;
};

// Looks a class up by name among those the process has asked to decode.
const NSClassInfo* NSClassInfoNamed(std::string_view name);
void NSRegisterClassInfo(const NSClassInfo& info);

template <class T>
concept NSDecodable = requires(NSCoder& coder) {
  { T::initWithCoder(coder) } -> std::convertible_to<RefPtr<T>>;
};

template <class T>
std::vector<std::string_view> NSClassChainOf() {
  if constexpr (std::same_as<T, NSObject>) {
    return {NSObject::kClassName};
  } else {
    std::vector<std::string_view> chain{T::kClassName};
    for (std::string_view name : NSClassChainOf<typename T::Super>()) chain.push_back(name);
    return chain;
  }
}

// The class record of T; registers it on first use. The Foundation value
// classes (NSString, NSNumber, NSData, NSDate, NSArray, NSDictionary and
// their mutable forms) are known to the archives without this.
template <class T>
const NSClassInfo& NSClassInfoOf() {
  static const NSClassInfo& info = []() -> const NSClassInfo& {
    if (const NSClassInfo* known = NSClassInfoNamed(T::kClassName)) return *known;
    NSClassInfo made;
    made.name = T::kClassName;
    made.chain = NSClassChainOf<T>();
    if constexpr (NSDecodable<T>) {
      made.decode = [](NSCoder& coder) -> RefPtr<NSObject> { return T::initWithCoder(coder); };
    }
    NSRegisterClassInfo(made);
    return *NSClassInfoNamed(T::kClassName);
  }();
  return info;
}


// Both sides of a keyed archive. An archiver implements the encode
// operations, an unarchiver the decode ones; each answers the other side's
// operations harmlessly (null, 0, false).
class NSCoder {
 public:
  virtual ~NSCoder() = default;

  // Encoding. A null object encodes as absent ("$null").
  virtual void encodeObject(const NSObject* object, std::string_view key) = 0;
  virtual void encodeInt64(int64_t value, std::string_view key) = 0;
  virtual void encodeBool(bool value, std::string_view key) = 0;
  virtual void encodeDouble(double value, std::string_view key) = 0;
  void encodeObject(const RefPtr<NSObject>& object, std::string_view key) { encodeObject(object.get(), key); }

  // Decoding.
  virtual bool containsValueForKey(std::string_view key) const = 0;
  // The object under the key when its class is one of the allowed ones;
  // otherwise null, and the decoding as a whole fails.
  virtual RefPtr<NSObject> decodeObjectOfClasses(const std::vector<const NSClassInfo*>& allowed,
                                                 std::string_view key) = 0;
  virtual int64_t decodeInt64ForKey(std::string_view key) = 0;
  virtual bool decodeBoolForKey(std::string_view key) = 0;
  virtual double decodeDoubleForKey(std::string_view key) = 0;

  // Marks the decoding as failed (a class's initWithCoder found bad state);
  // the unarchiver then returns null for the whole archive.
  virtual void failWithError() = 0;
  virtual bool hasFailed() const = 0;

  template <class T>
  RefPtr<T> decodeObjectOfClass(std::string_view key) {
    return dynamicRefCast<T>(decodeObjectOfClasses({&NSClassInfoOf<T>()}, key));
  }
  // An array whose members are all of class T (or null on any other member).
  template <class T>
  RefPtr<NSArray> decodeArrayOfObjectsOfClass(std::string_view key) {
    auto array = dynamicRefCast<NSArray>(decodeObjectOfClasses({&NSClassInfoOf<NSArray>(), &NSClassInfoOf<T>()}, key));
    if (!array) return nullptr;
    for (const auto& member : *array) {
      if (!isKindOf<T>(member.get())) {
        failWithError();
        return nullptr;
      }
    }
    return array;
  }
};

namespace NSKeyedArchiver {
// The keyed archive (a binary property list) of the object graph under
// `root`. With secure coding required, every object must be a Foundation
// value class or an NSSecureCoding (and here that holds without it too,
// since every class that can be archived is one). An object shared in the
// graph is archived once. On failure, null and *error set (NSCocoaErrorDomain,
// NSCoderInvalidValueError): also for a graph with a cycle or nested more
// than 128 deep, a string holding U+0000 or a lone surrogate, an unsigned
// number above INT64_MAX, which would be read back negative, and
// an archive beyond the bounds that the unarchiver reads
// (keyed_archive::kPropertyListLimits: 2^18 nodes, 32 MiB expanded).
RefPtr<NSData> archivedDataWithRootObject(const NSObject& root, bool requiringSecureCoding, RefPtr<NSError>* error);
}  // namespace NSKeyedArchiver

namespace NSKeyedUnarchiver {
// Decodes an archive whose root object is of one of the allowed classes,
// always with secure coding. Null (and *error set when asked for, in
// NSCocoaErrorDomain with NSCoderReadCorruptError) when the data is no keyed
// archive, is damaged, or holds another class anywhere. A class must be
// known to the process (NSClassInfoOf<T> registers it), and its archived
// class record must name the superclasses the process knows. Null without
// an error for an archive whose root is the null object.
RefPtr<NSObject> unarchivedObjectOfClasses(const std::vector<const NSClassInfo*>& allowed, const NSData& data,
                                           RefPtr<NSError>* error);

template <class T>
RefPtr<T> unarchivedObjectOfClass(const NSData& data, RefPtr<NSError>* error) {
  return dynamicRefCast<T>(unarchivedObjectOfClasses({&NSClassInfoOf<T>()}, data, error));
}
}  // namespace NSKeyedUnarchiver
