// The shape the IPv4 and IPv6 sides of a tunnel's network settings share: a
// route (a destination address and the size of its network) and the
// settings of one side (the interface's addresses with the sizes of their
// networks, and the routes that go through the tunnel or must stay off it).
//
// A family (NEIPv4Settings.h, NEIPv6Settings.h) names the classes and keys
// and says how the size is written: an IPv4 subnet mask as text, an IPv6
// prefix length as a number. Everything else is written once, here.
//
// Values are checked once: a route when it is made, the settings when they
// are decoded (an object that a program builds is checked when it is
// applied). Decoding refuses what cannot be applied, and keeps the checked
// values, which are what the framework hands to the TUN layer. Objects are
// configured by one thread and then handed over; they take no lock.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/NSArray.h"
#include "foundation/NSCoding.h"
#include "foundation/NSFormat.h"
#include "foundation/NSObject.h"
#include "foundation/NSString.h"
#include "netext/NESettingsValues.h"
#include "tun/TunConfig.h"

// What a family provides:
//   kFamily, kName ("IPv4"), kRouteClassName, kSettingsClassName;
//   kRouteSizeKey, kSizesKey: the archive's keys of the sizes;
//   kSizeName ("subnet mask"), kSizesName, kSizeRule (what a valid size
//   is), kSizesAre (what the lists hold), for the reasons of refusals;
//   Size (NSString or NSNumber), defaultRouteAddress(), defaultRouteSize();
//   parseAddress(text) -> the address's bytes or nothing;
//   prefixLength(size) -> the prefix length or nothing; quoted(size).

// An address with the size of its network, host bits kept, or why it is
// not valid: "IPv4 route destination \"2001:db8::\" is not an IPv4 address".
// `what` and `sizeWhat` name the values in that reason.
template <class Family>
NESettingsResult<TunPrefix> NEParseIPPrefix(const NSString& address, const typename Family::Size& size,
                                            std::string_view what, std::string_view sizeWhat) {
  const std::string name(Family::kName);
  auto bytes = Family::parseAddress(address.view());
  if (!bytes) {
    return NERefusal(name + " " + std::string(what) + " " + NEQuoted(address.view()) + " is not an " + name +
                     " address");
  }
  auto length = Family::prefixLength(size);
  if (!length) {
    return NERefusal(name + " " + std::string(sizeWhat) + " " + Family::quoted(size) + " is not " +
                     std::string(Family::kSizeRule));
  }
  auto prefix = TunPrefix::make(Family::kFamily, *bytes, *length);
  if (!prefix) return NERefusal(name + " " + std::string(what) + ": " + prefix.error().message());
  return prefix.value();
}

template <class Family>
class NEIPRoute final : public NSObject, public NSSecureCoding {
 public:
  // What NS_OBJECT_CLASS declares, with the family's class name.
  using Super = NSObject;
  static constexpr std::string_view kClassName = Family::kRouteClassName;
  std::string_view className() const override { return kClassName; }
  void appendClassChain(std::vector<std::string_view>& chain) const override {
    chain.push_back(kClassName);
    Super::appendClassChain(chain);
  }

  using Size = typename Family::Size;

  NEIPRoute(CreateKey key, Ref<NSString> destinationAddress, Ref<Size> size)
      : NSObject(key),
        destinationAddress_(std::move(destinationAddress)),
        size_(std::move(size)),
        network_(checkedNetwork(*destinationAddress_, *size_)) {}

  static Ref<NEIPRoute> create(Ref<NSString> destinationAddress, Ref<Size> size) {
    return makeRef<NEIPRoute>(CreateKey(), std::move(destinationAddress), std::move(size));
  }
  // Every destination of the family: 0.0.0.0/0.0.0.0, ::/0.
  static Ref<NEIPRoute> defaultRoute() { return create(Family::defaultRouteAddress(), Family::defaultRouteSize()); }

  const Ref<NSString>& destinationAddress() const { return destinationAddress_; }
  const Ref<Size>& destinationSubnetMask() const
    requires(Family::kFamily == AF_INET)
  {
    return size_;
  }
  const Ref<Size>& destinationNetworkPrefixLength() const
    requires(Family::kFamily == AF_INET6)
  {
    return size_;
  }

  // The destination network, host bits cleared ("10.1.2.3"/"255.0.0.0" is
  // 10.0.0.0/8), or why the address or the size is not valid. Checked
  // when the route was made.
  const NESettingsResult<TunNetwork>& network() const { return network_; }

  void encodeWithCoder(NSCoder& coder) const override {
    coder.encodeObject(destinationAddress_.get(), kDestinationAddressKey);
    coder.encodeObject(size_.get(), Family::kRouteSizeKey);
  }
  // Null, and the coder failed, unless both values are there and valid.
  static RefPtr<NEIPRoute> initWithCoder(NSCoder& coder) {
    auto address = coder.decodeObjectOfClass<NSString>(kDestinationAddressKey);
    auto size = coder.decodeObjectOfClass<Size>(Family::kRouteSizeKey);
    if (!address || !size) {
      coder.failWithError();
      return nullptr;
    }
    auto route = create(Ref<NSString>::adopt(address), Ref<Size>::adopt(size));
    if (!route->network()) {
      coder.failWithError();
      return nullptr;
    }
    return route;
  }

  RefPtr<NSString> description() const override {  // "10.0.0.0/255.0.0.0", "fd00::/64"
    return NSStringWithFormat("%@/%@", destinationAddress_, size_);
  }
  bool isEqual(const NSObject& other) const override {
    const auto* route = dynamic_cast<const NEIPRoute*>(&other);
    return route && route->destinationAddress_->isEqual(*destinationAddress_) && route->size_->isEqual(*size_);
  }
  std::size_t hash() const override { return destinationAddress_->hash(); }

 private:
  static constexpr std::string_view kDestinationAddressKey = "destinationAddress";

  static NESettingsResult<TunNetwork> checkedNetwork(const NSString& address, const Size& size) {
    const std::string sizeWhat = "route " + std::string(Family::kSizeName);
    auto prefix = NEParseIPPrefix<Family>(address, size, "route destination", sizeWhat);
    if (!prefix) return prefix.error();
    return TunNetwork(prefix.value());
  }

  Ref<NSString> destinationAddress_;
  Ref<Size> size_;
  NESettingsResult<TunNetwork> network_;
};

// The addresses and routes one side gives the interface, checked.
struct NEIPInterfacePart {
  std::vector<TunPrefix> addresses;
  std::vector<TunNetwork> includedRoutes;
  std::vector<TunNetwork> excludedRoutes;
};

template <class Family>
class NEIPSettings final : public NSObject, public NSSecureCoding {
 public:
  using Super = NSObject;
  static constexpr std::string_view kClassName = Family::kSettingsClassName;
  std::string_view className() const override { return kClassName; }
  void appendClassChain(std::vector<std::string_view>& chain) const override {
    chain.push_back(kClassName);
    Super::appendClassChain(chain);
  }

  using Route = NEIPRoute<Family>;

  NEIPSettings(CreateKey key, Ref<NSArray> addresses, Ref<NSArray> sizes)
      : NSObject(key), addresses_(std::move(addresses)), sizes_(std::move(sizes)) {}

  // Address texts and their sizes, pairwise ("10.0.0.2" with
  // "255.255.255.0", "fd00::2" with 64).
  static Ref<NEIPSettings> create(Ref<NSArray> addresses, Ref<NSArray> sizes) {
    return makeRef<NEIPSettings>(CreateKey(), std::move(addresses), std::move(sizes));
  }

  const Ref<NSArray>& addresses() const { return addresses_; }
  const Ref<NSArray>& subnetMasks() const
    requires(Family::kFamily == AF_INET)
  {
    return sizes_;
  }
  const Ref<NSArray>& networkPrefixLengths() const
    requires(Family::kFamily == AF_INET6)
  {
    return sizes_;
  }
  // Lists of routes of this family; null for none.
  const RefPtr<NSArray>& includedRoutes() const { return includedRoutes_; }
  void setIncludedRoutes(RefPtr<NSArray> routes) {
    includedRoutes_ = std::move(routes);
    decoded_.reset();
  }
  const RefPtr<NSArray>& excludedRoutes() const { return excludedRoutes_; }
  void setExcludedRoutes(RefPtr<NSArray> routes) {
    excludedRoutes_ = std::move(routes);
    decoded_.reset();
  }

  // The addresses and routes, checked; or why one of them is not valid.
  // Decoded settings were checked when they were decoded.
  NESettingsResult<NEIPInterfacePart> interfacePart() const {
    if (decoded_) return *decoded_;
    return check();
  }

  void encodeWithCoder(NSCoder& coder) const override {
    coder.encodeObject(addresses_.get(), kAddressesKey);
    coder.encodeObject(sizes_.get(), Family::kSizesKey);
    coder.encodeObject(includedRoutes_.get(), kIncludedRoutesKey);
    coder.encodeObject(excludedRoutes_.get(), kExcludedRoutesKey);
  }
  // Null, and the coder failed, unless every value is there and valid.
  static RefPtr<NEIPSettings> initWithCoder(NSCoder& coder) {
    auto addresses = coder.decodeArrayOfObjectsOfClass<NSString>(kAddressesKey);
    auto sizes = coder.decodeArrayOfObjectsOfClass<typename Family::Size>(Family::kSizesKey);
    auto included = coder.decodeArrayOfObjectsOfClass<Route>(kIncludedRoutesKey);
    auto excluded = coder.decodeArrayOfObjectsOfClass<Route>(kExcludedRoutesKey);
    if (coder.hasFailed() || !addresses || !sizes) {
      coder.failWithError();
      return nullptr;
    }
    auto settings = create(Ref<NSArray>::adopt(addresses), Ref<NSArray>::adopt(sizes));
    settings->includedRoutes_ = std::move(included);
    settings->excludedRoutes_ = std::move(excluded);
    auto checked = settings->check();
    if (!checked) {
      coder.failWithError();
      return nullptr;
    }
    settings->decoded_ = std::move(checked).value();
    return settings;
  }

  RefPtr<NSString> description() const override {
    return NSStringWithFormat("{addresses = %@, %@ = %@, includedRoutes = %@, excludedRoutes = %@}", addresses_,
                              NSString::fromUTF8Lossy(Family::kSizesKey), sizes_, includedRoutes_, excludedRoutes_);
  }
  bool isEqual(const NSObject& other) const override {
    const auto* settings = dynamic_cast<const NEIPSettings*>(&other);
    const NSObjectEqual equal;
    return settings && equal(settings->addresses_.get(), addresses_.get()) &&
           equal(settings->sizes_.get(), sizes_.get()) &&
           equal(settings->includedRoutes_.get(), includedRoutes_.get()) &&
           equal(settings->excludedRoutes_.get(), excludedRoutes_.get());
  }
  std::size_t hash() const override { return addresses_->hash(); }

 private:
  static constexpr std::string_view kAddressesKey = "addresses";
  static constexpr std::string_view kIncludedRoutesKey = "includedRoutes";
  static constexpr std::string_view kExcludedRoutesKey = "excludedRoutes";

  NESettingsResult<NEIPInterfacePart> check() const {
    const std::string lists = std::string(Family::kName) + " addresses and " + std::string(Family::kSizesName);
    const std::string notLists = lists + " must be lists of at most 1024 " + std::string(Family::kSizesAre);
    auto addresses = NEMembersOfClass<NSString>(addresses_.get(), notLists);
    if (!addresses) return addresses.error();
    auto sizes = NEMembersOfClass<typename Family::Size>(sizes_.get(), notLists);
    if (!sizes) return sizes.error();
    if (addresses->size() != sizes->size()) return NERefusal(lists + " differ in number");
    NEIPInterfacePart part;
    for (std::size_t i = 0; i < addresses->size(); ++i) {
      auto address = NEParseIPPrefix<Family>(*(*addresses)[i], *(*sizes)[i], "address", Family::kSizeName);
      if (!address) return address.error();
      part.addresses.push_back(address.value());
    }
    auto included = routeNetworks(includedRoutes_.get());
    if (!included) return included.error();
    part.includedRoutes = std::move(included).value();
    auto excluded = routeNetworks(excludedRoutes_.get());
    if (!excluded) return excluded.error();
    part.excludedRoutes = std::move(excluded).value();
    return part;
  }

  static NESettingsResult<std::vector<TunNetwork>> routeNetworks(const NSArray* list) {
    auto routes = NEMembersOfClass<Route>(list, std::string(Family::kName) + " routes must be a list of at most 1024 " +
                                                    std::string(Family::kRouteClassName) + " objects");
    if (!routes) return routes.error();
    std::vector<TunNetwork> networks;
    for (const Route* route : *routes) {
      if (!route->network()) return route->network().error();
      networks.push_back(route->network().value());
    }
    return networks;
  }

  Ref<NSArray> addresses_;
  Ref<NSArray> sizes_;
  RefPtr<NSArray> includedRoutes_;
  RefPtr<NSArray> excludedRoutes_;
  std::optional<NEIPInterfacePart> decoded_;  // the checked values of decoded settings
};
