// The IPv6 side of a tunnel's network settings: the interface's addresses
// with their prefix lengths, and the routes that go through the tunnel or
// must stay off it. Objects are configured by one thread and then handed
// over; they take no lock.
#pragma once

#include <optional>
#include <string>

#include "foundation/NSArray.h"
#include "foundation/NSCoding.h"
#include "foundation/NSNumber.h"
#include "foundation/NSObject.h"
#include "foundation/NSString.h"
#include "tun/TunConfig.h"

// A destination network: an address text and a prefix length (0 to 128).
class NEIPv6Route final : public NSObject, public NSSecureCoding {
  NS_OBJECT_CLASS(NEIPv6Route, NSObject)

 public:
  NEIPv6Route(CreateKey key, Ref<NSString> destinationAddress, Ref<NSNumber> destinationNetworkPrefixLength)
      : NSObject(key),
        destinationAddress_(std::move(destinationAddress)),
        destinationNetworkPrefixLength_(std::move(destinationNetworkPrefixLength)) {}

  static Ref<NEIPv6Route> create(Ref<NSString> destinationAddress, Ref<NSNumber> destinationNetworkPrefixLength);
  // ::/0: every IPv6 destination.
  static Ref<NEIPv6Route> defaultRoute();

  const Ref<NSString>& destinationAddress() const { return destinationAddress_; }
  const Ref<NSNumber>& destinationNetworkPrefixLength() const { return destinationNetworkPrefixLength_; }

  // The route as a prefix, host bits cleared; nothing when the address or
  // the prefix length is not valid.
  std::optional<TunPrefix> prefix(std::string* problem = nullptr) const;

  void encodeWithCoder(NSCoder& coder) const override;
  static RefPtr<NEIPv6Route> initWithCoder(NSCoder& coder);

  RefPtr<NSString> description() const override;  // "fd00::/64"
  bool isEqual(const NSObject& other) const override;
  std::size_t hash() const override { return destinationAddress_->hash(); }

 private:
  Ref<NSString> destinationAddress_;
  Ref<NSNumber> destinationNetworkPrefixLength_;
};

class NEIPv6Settings final : public NSObject, public NSSecureCoding {
  NS_OBJECT_CLASS(NEIPv6Settings, NSObject)

 public:
  NEIPv6Settings(CreateKey key, Ref<NSArray> addresses, Ref<NSArray> networkPrefixLengths)
      : NSObject(key), addresses_(std::move(addresses)), networkPrefixLengths_(std::move(networkPrefixLengths)) {}

  // Address texts and their prefix lengths (numbers), pairwise.
  static Ref<NEIPv6Settings> create(Ref<NSArray> addresses, Ref<NSArray> networkPrefixLengths);

  const Ref<NSArray>& addresses() const { return addresses_; }
  const Ref<NSArray>& networkPrefixLengths() const { return networkPrefixLengths_; }
  // Lists of NEIPv6Route; null for none.
  const RefPtr<NSArray>& includedRoutes() const { return includedRoutes_; }
  void setIncludedRoutes(RefPtr<NSArray> routes) { includedRoutes_ = std::move(routes); }
  const RefPtr<NSArray>& excludedRoutes() const { return excludedRoutes_; }
  void setExcludedRoutes(RefPtr<NSArray> routes) { excludedRoutes_ = std::move(routes); }

  // Adds the addresses and routes to the configuration; false, with the
  // reason, when any value is not valid.
  bool appendTo(TunConfig& config, std::string* problem = nullptr) const;

  void encodeWithCoder(NSCoder& coder) const override;
  static RefPtr<NEIPv6Settings> initWithCoder(NSCoder& coder);

  RefPtr<NSString> description() const override;
  bool isEqual(const NSObject& other) const override;
  std::size_t hash() const override { return addresses_->hash(); }

 private:
  Ref<NSArray> addresses_;
  Ref<NSArray> networkPrefixLengths_;
  RefPtr<NSArray> includedRoutes_;
  RefPtr<NSArray> excludedRoutes_;
};
