/*
 * Turns text-based IPv4 settings into TunPrefix entries of a TunConfig, and archives them with
 * NSCoder. NEIPv4Route::prefix parses one destination and its mask and clears the host bits.
 * NEIPv4Settings::appendTo pairs each interface address with its mask, then passes the included
 * and excluded route lists through appendRoutes, which relies on prefix. Both initWithCoder
 * methods run the same checks on what they decode and fail the coder rather than return an object
 * those checks would refuse.
 */
#include "netext/NEIPv4Settings.h"

#include "foundation/NSFormat.h"
#include "netext/NESettingsValues.h"

namespace {

// Archive keys: encodeWithCoder and initWithCoder must use the same key for each field, or
// decoding finds nothing under it.
constexpr std::string_view kDestinationAddressKey = "destinationAddress";
constexpr std::string_view kDestinationSubnetMaskKey = "destinationSubnetMask";
constexpr std::string_view kAddressesKey = "addresses";
constexpr std::string_view kSubnetMasksKey = "subnetMasks";
constexpr std::string_view kIncludedRoutesKey = "includedRoutes";
constexpr std::string_view kExcludedRoutesKey = "excludedRoutes";

// Fills only the first four bytes of prefix.address.
TunPrefix ipv4Prefix(const std::array<uint8_t, 4>& address, uint8_t prefixLength) {
  TunPrefix prefix;
  prefix.family = AF_INET;
  std::copy(address.begin(), address.end(), prefix.address.begin());
  prefix.prefixLength = prefixLength;
  return prefix;
}

// Each route converts itself, so problem receives that route's own reason. It stops at the first
// bad route, leaving the earlier ones already pushed into out.
bool appendRoutes(const NSArray* routes, std::vector<TunPrefix>& out, std::string* problem) {
  auto members = NEMembersOfClass<NEIPv4Route>(routes);
  if (!members) return NERefuse(problem, "IPv4 routes must be a list of at most 1024 NEIPv4Route objects");
  for (const NEIPv4Route* route : *members) {
    auto prefix = route->prefix(problem);
    if (!prefix) return false;
    out.push_back(*prefix);
  }
  return true;
}

}  // namespace

Ref<NEIPv4Route> NEIPv4Route::create(Ref<NSString> destinationAddress, Ref<NSString> destinationSubnetMask) {
  return makeRef<NEIPv4Route>(CreateKey(), std::move(destinationAddress), std::move(destinationSubnetMask));
}

Ref<NEIPv4Route> NEIPv4Route::defaultRoute() { return create("0.0.0.0"_ns, "0.0.0.0"_ns); }

std::optional<TunPrefix> NEIPv4Route::prefix(std::string* problem) const {
  auto address = NEParseIPv4Address(destinationAddress_->view());
  if (!address) {
    NERefuse(problem, "IPv4 route destination " + NEQuoted(destinationAddress_->view()) + " is not an IPv4 address");
    return std::nullopt;
  }
  auto length = NEPrefixLengthOfIPv4Mask(destinationSubnetMask_->view());
  if (!length) {
    NERefuse(problem, "IPv4 route mask " + NEQuoted(destinationSubnetMask_->view()) + " is not a subnet mask");
    return std::nullopt;
  }
  // Clear the host bits: the kernel takes a route to a network only.
  for (std::size_t bit = *length; bit < 32; ++bit) (*address)[bit / 8] &= static_cast<uint8_t>(~(0x80u >> (bit % 8)));
  return ipv4Prefix(*address, *length);
}

void NEIPv4Route::encodeWithCoder(NSCoder& coder) const {
  coder.encodeObject(destinationAddress_.get(), kDestinationAddressKey);
  coder.encodeObject(destinationSubnetMask_.get(), kDestinationSubnetMaskKey);
}

// Both texts must decode as NSString. prefix() is then run without a problem pointer purely as a
// validity check.
RefPtr<NEIPv4Route> NEIPv4Route::initWithCoder(NSCoder& coder) {
  auto address = coder.decodeObjectOfClass<NSString>(kDestinationAddressKey);
  auto mask = coder.decodeObjectOfClass<NSString>(kDestinationSubnetMaskKey);
  if (!address || !mask) {
    coder.failWithError();
    return nullptr;
  }
  auto route = create(Ref<NSString>::adopt(address), Ref<NSString>::adopt(mask));
  if (!route->prefix()) {
    coder.failWithError();
    return nullptr;
  }
  return route;
}

RefPtr<NSString> NEIPv4Route::description() const {
  return NSStringWithFormat("%@/%@", destinationAddress_, destinationSubnetMask_);
}

bool NEIPv4Route::isEqual(const NSObject& other) const {
  const auto* route = dynamic_cast<const NEIPv4Route*>(&other);
  return route && route->destinationAddress_->isEqual(*destinationAddress_) &&
         route->destinationSubnetMask_->isEqual(*destinationSubnetMask_);
}

Ref<NEIPv4Settings> NEIPv4Settings::create(Ref<NSArray> addresses, Ref<NSArray> subnetMasks) {
  return makeRef<NEIPv4Settings>(CreateKey(), std::move(addresses), std::move(subnetMasks));
}

bool NEIPv4Settings::appendTo(TunConfig& config, std::string* problem) const {
  auto addresses = NEMembersOfClass<NSString>(addresses_.get());
  auto masks = NEMembersOfClass<NSString>(subnetMasks_.get());
  if (!addresses || !masks) return NERefuse(problem, "IPv4 addresses and masks must be lists of at most 1024 texts");
  if (addresses->size() != masks->size()) return NERefuse(problem, "IPv4 addresses and subnet masks differ in number");
  for (std::size_t i = 0; i < addresses->size(); ++i) {
    auto address = NEParseIPv4Address((*addresses)[i]->view());
    if (!address) return NERefuse(problem, "IPv4 address " + NEQuoted((*addresses)[i]->view()) + " is not valid");
    auto length = NEPrefixLengthOfIPv4Mask((*masks)[i]->view());
    if (!length) return NERefuse(problem, "IPv4 subnet mask " + NEQuoted((*masks)[i]->view()) + " is not valid");
    config.addresses.push_back(ipv4Prefix(*address, *length));
  }
  return appendRoutes(includedRoutes_.get(), config.includedRoutes, problem) &&
         appendRoutes(excludedRoutes_.get(), config.excludedRoutes, problem);
}

void NEIPv4Settings::encodeWithCoder(NSCoder& coder) const {
  coder.encodeObject(addresses_.get(), kAddressesKey);
  coder.encodeObject(subnetMasks_.get(), kSubnetMasksKey);
  coder.encodeObject(includedRoutes_.get(), kIncludedRoutesKey);
  coder.encodeObject(excludedRoutes_.get(), kExcludedRoutesKey);
}

RefPtr<NEIPv4Settings> NEIPv4Settings::initWithCoder(NSCoder& coder) {
  auto addresses = coder.decodeArrayOfObjectsOfClass<NSString>(kAddressesKey);
  auto masks = coder.decodeArrayOfObjectsOfClass<NSString>(kSubnetMasksKey);
  auto included = coder.decodeArrayOfObjectsOfClass<NEIPv4Route>(kIncludedRoutesKey);
  auto excluded = coder.decodeArrayOfObjectsOfClass<NEIPv4Route>(kExcludedRoutesKey);
  // The route lists are not required and stay null when absent.
  if (coder.hasFailed() || !addresses || !masks) {
    coder.failWithError();
    return nullptr;
  }
  auto settings = create(Ref<NSArray>::adopt(addresses), Ref<NSArray>::adopt(masks));
  settings->setIncludedRoutes(std::move(included));
  settings->setExcludedRoutes(std::move(excluded));
  // appendTo on a throwaway TunConfig applies every address, mask and route rule, so only settings
  // it accepts are returned.
  TunConfig scratch;
  if (!settings->appendTo(scratch)) {
    coder.failWithError();
    return nullptr;
  }
  return settings;
}

RefPtr<NSString> NEIPv4Settings::description() const {
  return NSStringWithFormat("{addresses = %@, subnetMasks = %@, includedRoutes = %@, excludedRoutes = %@}", addresses_,
                            subnetMasks_, includedRoutes_, excludedRoutes_);
}

bool NEIPv4Settings::isEqual(const NSObject& other) const {
  const auto* settings = dynamic_cast<const NEIPv4Settings*>(&other);
  const NSObjectEqual equal;
  return settings && equal(settings->addresses_.get(), addresses_.get()) &&
         equal(settings->subnetMasks_.get(), subnetMasks_.get()) &&
         equal(settings->includedRoutes_.get(), includedRoutes_.get()) &&
         equal(settings->excludedRoutes_.get(), excludedRoutes_.get());
}
