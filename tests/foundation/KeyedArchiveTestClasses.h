// Classes with their own encodeWithCoder/initWithCoder for the keyed-archive
// tests.
#pragma once

#include <vector>

#include "foundation/NSArray.h"
#include "foundation/NSCoding.h"
#include "foundation/NSData.h"
#include "foundation/NSDate.h"
#include "foundation/NSDictionary.h"
#include "foundation/NSNull.h"
#include "foundation/NSNumber.h"
#include "foundation/NSString.h"

// A host and port with a few plain values and one object of a few classes.
class TestEndpoint : public NSObject, public NSSecureCoding {
  NS_OBJECT_CLASS(TestEndpoint, NSObject)

 public:
  // Callers reach this through create, which supplies the CreateKey that makeRef passes along.
  TestEndpoint(CreateKey key, Ref<NSString> host, int64_t port, bool secure, double weight, RefPtr<NSObject> extra)
      : NSObject(key), host_(std::move(host)), port_(port), secure_(secure), weight_(weight), extra_(std::move(extra)) {}

  static Ref<TestEndpoint> create(Ref<NSString> host, int64_t port, bool secure = false, double weight = 0,
                                  RefPtr<NSObject> extra = nullptr) {
    return makeRef<TestEndpoint>(CreateKey(), std::move(host), port, secure, weight, std::move(extra));
  }

  void encodeWithCoder(NSCoder& coder) const override {
    coder.encodeObject(host_.get(), "host");
    coder.encodeInt64(port_, "port");
    coder.encodeBool(secure_, "secure");
    coder.encodeDouble(weight_, "weight");
    coder.encodeObject(extra_, "$extra");  // a key that looks like the archive's own
  }

  // Only host and $extra are decoded before the failure check. The scalars are read afterwards,
  // inside the create call. Each is fetched by its own key, so the unspecified order in which the
  // arguments are evaluated does not matter.
  static RefPtr<TestEndpoint> initWithCoder(NSCoder& coder) {
    RefPtr<NSString> host = coder.decodeObjectOfClass<NSString>("host");
    RefPtr<NSObject> extra = coder.decodeObjectOfClasses(
        {&NSClassInfoOf<NSString>(), &NSClassInfoOf<NSArray>(), &NSClassInfoOf<TestEndpoint>()}, "$extra");
    // Either a missing host or any failure the coder has already recorded, for instance while
    // decoding $extra, ends the decode. failWithError marks the coder, and null is returned
    // instead of a partial endpoint.
    if (!host || coder.hasFailed()) {
      coder.failWithError();
      return nullptr;
    }
    // adopt turns the RefPtr, already checked to be non-null, into the Ref that create requires.
    return create(Ref<NSString>::adopt(host), coder.decodeInt64ForKey("port"), coder.decodeBoolForKey("secure"),
                  coder.decodeDoubleForKey("weight"), extra);
  }

  const Ref<NSString>& host() const { return host_; }
  int64_t port() const { return port_; }
  bool secure() const { return secure_; }
  double weight() const { return weight_; }
  const RefPtr<NSObject>& extra() const { return extra_; }

  // dynamic_cast accepts subclasses, so the className comparison is what stops a
  // TestSecureEndpoint from equalling a TestEndpoint with the same fields. NSObjectEqual compares
  // the two extras, either of which may be null.
  bool isEqual(const NSObject& other) const override {
    const auto* endpoint = dynamic_cast<const TestEndpoint*>(&other);
    return endpoint && endpoint->className() == className() && host_->isEqual(*endpoint->host_) &&
           port_ == endpoint->port_ && secure_ == endpoint->secure_ && weight_ == endpoint->weight_ &&
           NSObjectEqual()(extra_, endpoint->extra_);
  }

 private:
  Ref<NSString> host_;
  int64_t port_;
  bool secure_;
  double weight_;
  RefPtr<NSObject> extra_;
};

// A subclass: allowed wherever its superclass is.
class TestSecureEndpoint final : public TestEndpoint {
  NS_OBJECT_CLASS(TestSecureEndpoint, TestEndpoint)

 public:
  // secure is always true, weight 0 and extra null, whatever the caller intends.
  TestSecureEndpoint(CreateKey key, Ref<NSString> host, int64_t port)
      : TestEndpoint(key, std::move(host), port, true, 0, nullptr) {}

  static Ref<TestSecureEndpoint> create(Ref<NSString> host, int64_t port) {
    return makeRef<TestSecureEndpoint>(CreateKey(), std::move(host), port);
  }
  // Only host and port are read. Any secure, weight or $extra in the archive is ignored, since the
  // constructor fixes them. A missing host returns null without calling failWithError.
  static RefPtr<TestSecureEndpoint> initWithCoder(NSCoder& coder) {
    RefPtr<NSString> host = coder.decodeObjectOfClass<NSString>("host");
    if (!host) return nullptr;
    return create(Ref<NSString>::adopt(host), coder.decodeInt64ForKey("port"));
  }
};

// Holds a list that must contain only endpoints.
class TestEndpointList final : public NSObject, public NSSecureCoding {
  NS_OBJECT_CLASS(TestEndpointList, NSObject)

 public:
  TestEndpointList(CreateKey key, Ref<NSArray> endpoints) : NSObject(key), endpoints_(std::move(endpoints)) {}
  static Ref<TestEndpointList> create(Ref<NSArray> endpoints) {
    return makeRef<TestEndpointList>(CreateKey(), std::move(endpoints));
  }

  void encodeWithCoder(NSCoder& coder) const override { coder.encodeObject(endpoints_.get(), "endpoints"); }
  static RefPtr<TestEndpointList> initWithCoder(NSCoder& coder) {
    // The array's elements are restricted to TestEndpoint. A null result ends the decode.
    RefPtr<NSArray> endpoints = coder.decodeArrayOfObjectsOfClass<TestEndpoint>("endpoints");
    if (!endpoints) return nullptr;
    return create(Ref<NSArray>::adopt(endpoints));
  }

  const Ref<NSArray>& endpoints() const { return endpoints_; }

 private:
  Ref<NSArray> endpoints_;
};

// Adopts secure coding but is never registered with NSClassInfoOf, so no
// archive may bring one into this process.
class TestUnregistered final : public NSObject, public NSSecureCoding {
  NS_OBJECT_CLASS(TestUnregistered, NSObject)

 public:
  explicit TestUnregistered(CreateKey key) : NSObject(key) {}
  static Ref<TestUnregistered> create() { return makeRef<TestUnregistered>(CreateKey()); }
  // With no initWithCoder, the class can be archived but offers no way to decode one. The constant
  // value means the archive still carries some content.
  void encodeWithCoder(NSCoder& coder) const override { coder.encodeInt64(1, "one"); }
};

// Every Foundation value class, for decoding graphs of plain values.
inline std::vector<const NSClassInfo*> allValueClasses() {
  // None of the test classes is in this list, so any graph containing an endpoint falls outside
  // it.
  return {&NSClassInfoOf<NSString>(), &NSClassInfoOf<NSNumber>(),     &NSClassInfoOf<NSData>(),
          &NSClassInfoOf<NSDate>(),   &NSClassInfoOf<NSArray>(),      &NSClassInfoOf<NSDictionary>(),
          &NSClassInfoOf<NSNull>()};
}
