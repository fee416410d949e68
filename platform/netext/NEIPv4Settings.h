// The IPv4 side of a tunnel's network settings: the interface's addresses
// with their subnet masks, and the routes that go through the tunnel or must
// stay off it. Objects are configured by one thread and then handed over;
// they take no lock.
#pragma once

#include <optional>
#include <string>

#include "foundation/NSArray.h"
#include "foundation/NSCoding.h"
#include "foundation/NSObject.h"
#include "foundation/NSString.h"
#include "tun/TunConfig.h"

// A destination network: an address and a subnet mask, both as text.
class NEIPv4Route final : public NSObject, public NSSecureCoding {
  NS_OBJECT_CLASS(NEIPv4Route, NSObject)

 public:
  NEIPv4Route(CreateKey key, Ref<NSString> destinationAddress, Ref<NSString> destinationSubnetMask)
      : NSObject(key),
        destinationAddress_(std::move(destinationAddress)),
        destinationSubnetMask_(std::move(destinationSubnetMask)) {}

  static Ref<NEIPv4Route> create(Ref<NSString> destinationAddress, Ref<NSString> destinationSubnetMask);
  // 0.0.0.0 with mask 0.0.0.0: every IPv4 destination.
  static Ref<NEIPv4Route> defaultRoute();

  const Ref<NSString>& destinationAddress() const { return destinationAddress_; }
  const Ref<NSString>& destinationSubnetMask() const { return destinationSubnetMask_; }

  // The route as a prefix, host bits cleared ("10.1.2.3"/"255.0.0.0" is
  // 10.0.0.0/8); nothing when the address or the mask is not valid.
  std::optional<TunPrefix> prefix(std::string* problem = nullptr) const;

  void encodeWithCoder(NSCoder& coder) const override;
  // Null, and the coder failed, unless both texts are there and valid.
  static RefPtr<NEIPv4Route> initWithCoder(NSCoder& coder);

  RefPtr<NSString> description() const override;  // "10.0.0.0/255.0.0.0"
  bool isEqual(const NSObject& other) const override;
  std::size_t hash() const override { return destinationAddress_->hash(); }

 private:
  Ref<NSString> destinationAddress_;
  Ref<NSString> destinationSubnetMask_;
};

class NEIPv4Settings final : public NSObject, public NSSecureCoding {
  NS_OBJECT_CLASS(NEIPv4Settings, NSObject)

 public:
  NEIPv4Settings(CreateKey key, Ref<NSArray> addresses, Ref<NSArray> subnetMasks)
      : NSObject(key), addresses_(std::move(addresses)), subnetMasks_(std::move(subnetMasks)) {}

  // Address texts and their masks, pairwise ("10.0.0.2" with "255.255.255.0").
  static Ref<NEIPv4Settings> create(Ref<NSArray> addresses, Ref<NSArray> subnetMasks);

  const Ref<NSArray>& addresses() const { return addresses_; }
  const Ref<NSArray>& subnetMasks() const { return subnetMasks_; }
  // Lists of NEIPv4Route; null for none.
  const RefPtr<NSArray>& includedRoutes() const { return includedRoutes_; }
  void setIncludedRoutes(RefPtr<NSArray> routes) { includedRoutes_ = std::move(routes); }
  const RefPtr<NSArray>& excludedRoutes() const { return excludedRoutes_; }
  void setExcludedRoutes(RefPtr<NSArray> routes) { excludedRoutes_ = std::move(routes); }

  // Adds the addresses and routes to the configuration; false, with the
  // reason, when any value is not valid (then the configuration is partly
  // filled and must be dropped).
  bool appendTo(TunConfig& config, std::string* problem = nullptr) const;

  void encodeWithCoder(NSCoder& coder) const override;
  static RefPtr<NEIPv4Settings> initWithCoder(NSCoder& coder);

  RefPtr<NSString> description() const override;
  bool isEqual(const NSObject& other) const override;
  std::size_t hash() const override { return addresses_->hash(); }

 private:
  Ref<NSArray> addresses_;
  Ref<NSArray> subnetMasks_;
  RefPtr<NSArray> includedRoutes_;
  RefPtr<NSArray> excludedRoutes_;
};
