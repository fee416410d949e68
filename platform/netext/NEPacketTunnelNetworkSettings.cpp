/*
 * Holds a tunnel's requested settings and turns them into a TunConfig. checkedMTU checks the
 * remote address and the MTU. initWithCoder runs that check once after decoding and caches the
 * result in decodedMTU_, which tunConfig then uses instead of checking again. The IPv6 and MTU
 * setters clear that cache because the check depends on both values. The IPv4, IPv6 and DNS sides
 * each report their own interface part.
 */
#include "netext/NEPacketTunnelNetworkSettings.h"

#include "foundation/NSFormat.h"
#include "netext/NESettingsValues.h"

namespace {

constexpr std::string_view kTunnelRemoteAddressKey = "tunnelRemoteAddress";
constexpr std::string_view kIPv4SettingsKey = "IPv4Settings";
constexpr std::string_view kIPv6SettingsKey = "IPv6Settings";
constexpr std::string_view kDNSSettingsKey = "DNSSettings";
constexpr std::string_view kMTUKey = "MTU";

}  // namespace

Ref<NEPacketTunnelNetworkSettings> NEPacketTunnelNetworkSettings::create(Ref<NSString> tunnelRemoteAddress) {
  return makeRef<NEPacketTunnelNetworkSettings>(CreateKey(), std::move(tunnelRemoteAddress));
}

NESettingsResult<TunConfig> NEPacketTunnelNetworkSettings::tunConfig() const {
  TunConfig config;
  // decodedMTU_ is set only by initWithCoder; when it is present the remote address is not checked
  // again either.
  if (decodedMTU_) {
    config.mtu = *decodedMTU_;
  } else {
    auto mtu = checkedMTU();
    if (!mtu) return mtu.error();
    config.mtu = mtu.value();
  }
  // Each side keeps what it checked at decoding; a side a program changed
  // since is checked again.
  auto appendIP = [&config](const auto& settings) -> NESettingsResult<Ok> {
    if (!settings) return Ok{};
    auto part = settings->interfacePart();
    if (!part) return part.error();
    auto append = [](auto& to, const auto& from) { to.insert(to.end(), from.begin(), from.end()); };
    append(config.addresses, part->addresses);
    append(config.includedRoutes, part->includedRoutes);
    append(config.excludedRoutes, part->excludedRoutes);
    return Ok{};
  };
  if (auto ipv4 = appendIP(ipv4Settings_); !ipv4) return ipv4.error();
  if (auto ipv6 = appendIP(ipv6Settings_); !ipv6) return ipv6.error();
  if (dnsSettings_) {
    auto dns = dnsSettings_->interfacePart();
    if (!dns) return dns.error();
    config.dnsServers = std::move(dns->servers);
    config.searchDomains = std::move(dns->searchDomains);
    config.matchDomains = std::move(dns->matchDomains);
  }
  return config;
}

NESettingsResult<std::optional<uint32_t>> NEPacketTunnelNetworkSettings::checkedMTU() const {
  if (!NEIsValidHostOrAddress(tunnelRemoteAddress_->view())) {
    return NERefusal("tunnel remote address " + NEQuoted(tunnelRemoteAddress_->view()) +
                     " is neither an IP address nor a host name");
  }
  // A missing MTU is not an error: the result holds an empty optional, and the interface keeps its
  // default.
  if (!mtu_) return std::optional<uint32_t>();
  // Example: an MTU of 1000 passes with no IPv6 side (range 68 to 65535) but is refused once IPv6
  // settings are present (range 1280 to 65535).
  const int64_t least = ipv6Settings_ ? kNEMinimumIPv6MTU : kNEMinimumMTU;
  auto mtu = NEIntegerValue(mtu_.get());
  if (!mtu || *mtu < least || *mtu > kNEMaximumMTU) {
    return NERefusal("MTU " + NEQuoted(mtu_->description()->view()) + " is not a number from " +
                     std::to_string(least) + " to " + std::to_string(kNEMaximumMTU));
  }
  return std::optional<uint32_t>(static_cast<uint32_t>(*mtu));
}

void NEPacketTunnelNetworkSettings::encodeWithCoder(NSCoder& coder) const {
  coder.encodeObject(tunnelRemoteAddress_.get(), kTunnelRemoteAddressKey);
  coder.encodeObject(ipv4Settings_.get(), kIPv4SettingsKey);
  coder.encodeObject(ipv6Settings_.get(), kIPv6SettingsKey);
  coder.encodeObject(dnsSettings_.get(), kDNSSettingsKey);
  coder.encodeObject(mtu_.get(), kMTUKey);
}

RefPtr<NEPacketTunnelNetworkSettings> NEPacketTunnelNetworkSettings::initWithCoder(NSCoder& coder) {
  auto remote = coder.decodeObjectOfClass<NSString>(kTunnelRemoteAddressKey);
  auto ipv4 = coder.decodeObjectOfClass<NEIPv4Settings>(kIPv4SettingsKey);
  auto ipv6 = coder.decodeObjectOfClass<NEIPv6Settings>(kIPv6SettingsKey);
  auto dns = coder.decodeObjectOfClass<NEDNSSettings>(kDNSSettingsKey);
  auto mtu = coder.decodeObjectOfClass<NSNumber>(kMTUKey);
  // All five keys are decoded first, so one hasFailed check covers any failed or wrong-class
  // decode; only the remote address is required.
  if (coder.hasFailed() || !remote) {
    coder.failWithError();
    return nullptr;
  }
  // The setters below clear decodedMTU_, so it is filled only after all of them have run.
  // checkedMTU must follow setIPv6Settings, because the least MTU it accepts depends on the IPv6
  // side.
  auto settings = create(Ref<NSString>::adopt(remote));
  settings->setIPv4Settings(std::move(ipv4));
  settings->setIPv6Settings(std::move(ipv6));
  settings->setDNSSettings(std::move(dns));
  settings->setMTU(std::move(mtu));
  // The sides checked themselves as they were decoded.
  auto checked = settings->checkedMTU();
  if (!checked) {
    coder.failWithError();
    return nullptr;
  }
  settings->decodedMTU_ = checked.value();
  return settings;
}

RefPtr<NSString> NEPacketTunnelNetworkSettings::description() const {
  return NSStringWithFormat("{tunnelRemoteAddress = %@, IPv4Settings = %@, IPv6Settings = %@, DNSSettings = %@, MTU = %@}",
                            tunnelRemoteAddress_, ipv4Settings_, ipv6Settings_, dnsSettings_, mtu_);
}

bool NEPacketTunnelNetworkSettings::isEqual(const NSObject& other) const {
  const auto* settings = dynamic_cast<const NEPacketTunnelNetworkSettings*>(&other);
  const NSObjectEqual equal;
  // hash uses only the remote address, which this comparison also requires to match, so equal
  // objects hash alike.
  return settings && settings->tunnelRemoteAddress_->isEqual(*tunnelRemoteAddress_) &&
         equal(settings->ipv4Settings_.get(), ipv4Settings_.get()) &&
         equal(settings->ipv6Settings_.get(), ipv6Settings_.get()) &&
         equal(settings->dnsSettings_.get(), dnsSettings_.get()) && equal(settings->mtu_.get(), mtu_.get());
}
