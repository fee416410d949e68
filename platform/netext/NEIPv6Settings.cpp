/*
 * Turns IPv6 settings (address texts with numeric prefix lengths) into TunPrefix entries of a
 * TunConfig, and archives them with NSCoder. NEIPv6Route::prefix parses one destination, checks
 * its length with prefixLength and clears the host bits. NEIPv6Settings::appendTo pairs addresses
 * with lengths by index, then adds the included and excluded routes through appendRoutes. Both
 * initWithCoder methods re-run these checks after decoding and fail the coder instead of returning
 * an object that prefix or appendTo would refuse. Reasons for refusal travel as text through the
 * optional problem pointer.
 */
#include "netext/NEIPv6Settings.h"

#include "foundation/NSFormat.h"
#include "netext/NESettingsValues.h"

namespace {

// Archive keys: encodeWithCoder and initWithCoder must use the same key for each field, or
// decoding finds nothing under it.
constexpr std::string_view kDestinationAddressKey = "destinationAddress";
constexpr std::string_view kDestinationPrefixLengthKey = "destinationNetworkPrefixLength";
constexpr std::string_view kAddressesKey = "addresses";
constexpr std::string_view kPrefixLengthsKey = "networkPrefixLengths";
constexpr std::string_view kIncludedRoutesKey = "includedRoutes";
constexpr std::string_view kExcludedRoutesKey = "excludedRoutes";

// Accepts whole values from 0 to 128 only, so 129 or -1 gives nothing. Because the range is
// checked first, the cast to uint8_t cannot wrap.
std::optional<uint8_t> prefixLength(const NSNumber* number) {
  auto value = NEIntegerValue(number);
  if (!value || *value < 0 || *value > 128) return std::nullopt;
  return static_cast<uint8_t>(*value);
}

// The whole 16-byte address is copied as is; callers decide whether host bits are cleared.
TunPrefix ipv6Prefix(const std::array<uint8_t, 16>& address, uint8_t length) {
  TunPrefix prefix;
  prefix.family = AF_INET6;
  prefix.address = address;
  prefix.prefixLength = length;
  return prefix;
}

// Each route converts itself, so problem receives that route's own reason. It stops at the first
// bad route, leaving the earlier ones already pushed into out.
bool appendRoutes(const NSArray* routes, std::vector<TunPrefix>& out, std::string* problem) {
  auto members = NEMembersOfClass<NEIPv6Route>(routes);
  if (!members) return NERefuse(problem, "IPv6 routes must be a list of at most 1024 NEIPv6Route objects");
  for (const NEIPv6Route* route : *members) {
    auto prefix = route->prefix(problem);
    if (!prefix) return false;
    out.push_back(*prefix);
  }
  return true;
}

}  // namespace

Ref<NEIPv6Route> NEIPv6Route::create(Ref<NSString> destinationAddress, Ref<NSNumber> destinationNetworkPrefixLength) {
  return makeRef<NEIPv6Route>(CreateKey(), std::move(destinationAddress), std::move(destinationNetworkPrefixLength));
}

// Length 0 makes prefix() clear all 128 bits, so any address text would give ::/0; "::" keeps the
// text equal to the result.
Ref<NEIPv6Route> NEIPv6Route::defaultRoute() { return create("::"_ns, NSNumber::numberWithInt(0)); }

// The address is parsed before the length is checked, so each refusal quotes the value that
// failed.
std::optional<TunPrefix> NEIPv6Route::prefix(std::string* problem) const {
  auto address = NEParseIPv6Address(destinationAddress_->view());
  if (!address) {
    NERefuse(problem, "IPv6 route destination " + NEQuoted(destinationAddress_->view()) + " is not an IPv6 address");
    return std::nullopt;
  }
  auto length = prefixLength(destinationNetworkPrefixLength_.get());
  if (!length) {
    NERefuse(problem, "IPv6 route prefix length " + NEQuoted(destinationNetworkPrefixLength_->description()->view()) +
                          " is not a number from 0 to 128");
    return std::nullopt;
  }
  for (std::size_t bit = *length; bit < 128; ++bit) (*address)[bit / 8] &= static_cast<uint8_t>(~(0x80u >> (bit % 8)));
  // For fd00:0:0:12ab::1 with length 60, bits 60 to 127 are cleared: byte 7 goes from 0xab to 0xa0
  // and bytes 8 to 15 to zero, giving fd00:0:0:12a0::/60.
  return ipv6Prefix(*address, *length);
}

void NEIPv6Route::encodeWithCoder(NSCoder& coder) const {
  coder.encodeObject(destinationAddress_.get(), kDestinationAddressKey);
  coder.encodeObject(destinationNetworkPrefixLength_.get(), kDestinationPrefixLengthKey);
}

// The length must decode as an NSNumber. prefix() then checks both the range and the address,
// without a problem pointer.
RefPtr<NEIPv6Route> NEIPv6Route::initWithCoder(NSCoder& coder) {
  auto address = coder.decodeObjectOfClass<NSString>(kDestinationAddressKey);
  auto length = coder.decodeObjectOfClass<NSNumber>(kDestinationPrefixLengthKey);
  if (!address || !length) {
    coder.failWithError();
    return nullptr;
  }
  auto route = create(Ref<NSString>::adopt(address), Ref<NSNumber>::adopt(length));
  if (!route->prefix()) {
    coder.failWithError();
    return nullptr;
  }
  return route;
}

RefPtr<NSString> NEIPv6Route::description() const {
  return NSStringWithFormat("%@/%@", destinationAddress_, destinationNetworkPrefixLength_);
}

// Compares the stored text and number, not the prefixes, so "fd00::1"/64 and "fd00::"/64 are
// unequal although both give fd00::/64.
bool NEIPv6Route::isEqual(const NSObject& other) const {
  const auto* route = dynamic_cast<const NEIPv6Route*>(&other);
  return route && route->destinationAddress_->isEqual(*destinationAddress_) &&
         route->destinationNetworkPrefixLength_->isEqual(*destinationNetworkPrefixLength_);
}

Ref<NEIPv6Settings> NEIPv6Settings::create(Ref<NSArray> addresses, Ref<NSArray> networkPrefixLengths) {
  return makeRef<NEIPv6Settings>(CreateKey(), std::move(addresses), std::move(networkPrefixLengths));
}

// Class and count of both lists are checked before anything is parsed. Interface addresses keep
// their host bits, unlike routes: fd00::2 with 64 stays fd00::2/64. On a refusal, config keeps
// whatever was pushed before it.
bool NEIPv6Settings::appendTo(TunConfig& config, std::string* problem) const {
  auto addresses = NEMembersOfClass<NSString>(addresses_.get());
  auto lengths = NEMembersOfClass<NSNumber>(networkPrefixLengths_.get());
  if (!addresses || !lengths) {
    return NERefuse(problem, "IPv6 addresses and prefix lengths must be lists of at most 1024 texts and numbers");
  }
  if (addresses->size() != lengths->size()) return NERefuse(problem, "IPv6 addresses and prefix lengths differ in number");
  for (std::size_t i = 0; i < addresses->size(); ++i) {
    auto address = NEParseIPv6Address((*addresses)[i]->view());
    if (!address) return NERefuse(problem, "IPv6 address " + NEQuoted((*addresses)[i]->view()) + " is not valid");
    auto length = prefixLength((*lengths)[i]);
    if (!length) {
      return NERefuse(problem, "IPv6 prefix length " + NEQuoted((*lengths)[i]->description()->view()) +
                                   " is not a number from 0 to 128");
    }
    config.addresses.push_back(ipv6Prefix(*address, *length));
  }
  // Included routes go in first, and the && skips excluded routes once an included one fails.
  return appendRoutes(includedRoutes_.get(), config.includedRoutes, problem) &&
         appendRoutes(excludedRoutes_.get(), config.excludedRoutes, problem);
}

void NEIPv6Settings::encodeWithCoder(NSCoder& coder) const {
  coder.encodeObject(addresses_.get(), kAddressesKey);
  coder.encodeObject(networkPrefixLengths_.get(), kPrefixLengthsKey);
  coder.encodeObject(includedRoutes_.get(), kIncludedRoutesKey);
  coder.encodeObject(excludedRoutes_.get(), kExcludedRoutesKey);
}

RefPtr<NEIPv6Settings> NEIPv6Settings::initWithCoder(NSCoder& coder) {
  auto addresses = coder.decodeArrayOfObjectsOfClass<NSString>(kAddressesKey);
  auto lengths = coder.decodeArrayOfObjectsOfClass<NSNumber>(kPrefixLengthsKey);
  auto included = coder.decodeArrayOfObjectsOfClass<NEIPv6Route>(kIncludedRoutesKey);
  auto excluded = coder.decodeArrayOfObjectsOfClass<NEIPv6Route>(kExcludedRoutesKey);
  // The route lists are not required and stay null when absent.
  if (coder.hasFailed() || !addresses || !lengths) {
    coder.failWithError();
    return nullptr;
  }
  auto settings = create(Ref<NSArray>::adopt(addresses), Ref<NSArray>::adopt(lengths));
  settings->setIncludedRoutes(std::move(included));
  settings->setExcludedRoutes(std::move(excluded));
  // appendTo on a throwaway TunConfig applies every address, length and route rule, so only
  // settings it accepts are returned.
  TunConfig scratch;
  if (!settings->appendTo(scratch)) {
    coder.failWithError();
    return nullptr;
  }
  return settings;
}

RefPtr<NSString> NEIPv6Settings::description() const {
  return NSStringWithFormat("{addresses = %@, networkPrefixLengths = %@, includedRoutes = %@, excludedRoutes = %@}",
                            addresses_, networkPrefixLengths_, includedRoutes_, excludedRoutes_);
}

// The class check comes first, so an IPv4 settings object or a route is never equal. After that,
// all four fields must match.
bool NEIPv6Settings::isEqual(const NSObject& other) const {
  const auto* settings = dynamic_cast<const NEIPv6Settings*>(&other);
  const NSObjectEqual equal;
  return settings && equal(settings->addresses_.get(), addresses_.get()) &&
         equal(settings->networkPrefixLengths_.get(), networkPrefixLengths_.get()) &&
         equal(settings->includedRoutes_.get(), includedRoutes_.get()) &&
         equal(settings->excludedRoutes_.get(), excludedRoutes_.get());
}
