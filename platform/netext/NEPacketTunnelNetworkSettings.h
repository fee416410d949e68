// The network settings of a packet tunnel: what a main application asks for
// (in keyed-archive form, inside the start options) and what a provider
// hands to setTunnelNetworkSettings. The framework turns them into a TUN
// interface configuration. Objects are configured by one thread and then
// handed over; they take no lock.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "foundation/NSCoding.h"
#include "foundation/NSNumber.h"
#include "foundation/NSObject.h"
#include "foundation/NSString.h"
#include "netext/NEDNSSettings.h"
#include "netext/NEIPv4Settings.h"
#include "netext/NEIPv6Settings.h"
#include "netext/NESettingsValues.h"
#include "tun/TunConfig.h"

// The MTU a tunnel may have: the least an IPv4 link must carry, the least an
// IPv6 link must carry (when the settings have an IPv6 side), and the most a
// TUN device takes.
inline constexpr int64_t kNEMinimumMTU = 68;
inline constexpr int64_t kNEMinimumIPv6MTU = 1280;
inline constexpr int64_t kNEMaximumMTU = 65535;

class NEPacketTunnelNetworkSettings final : public NSObject, public NSSecureCoding {
  NS_OBJECT_CLASS(NEPacketTunnelNetworkSettings, NSObject)

 public:
  NEPacketTunnelNetworkSettings(CreateKey key, Ref<NSString> tunnelRemoteAddress)
      : NSObject(key), tunnelRemoteAddress_(std::move(tunnelRemoteAddress)) {}

  // The address (or host name) of the tunnel's far end, as text.
  static Ref<NEPacketTunnelNetworkSettings> create(Ref<NSString> tunnelRemoteAddress);

  const Ref<NSString>& tunnelRemoteAddress() const { return tunnelRemoteAddress_; }
  const RefPtr<NEIPv4Settings>& IPv4Settings() const { return ipv4Settings_; }
  void setIPv4Settings(RefPtr<NEIPv4Settings> settings) { ipv4Settings_ = std::move(settings); }
  const RefPtr<NEIPv6Settings>& IPv6Settings() const { return ipv6Settings_; }
  void setIPv6Settings(RefPtr<NEIPv6Settings> settings) {
    ipv6Settings_ = std::move(settings);
    decodedMTU_.reset();  // the least MTU depends on it
  }
  const RefPtr<NEDNSSettings>& DNSSettings() const { return dnsSettings_; }
  void setDNSSettings(RefPtr<NEDNSSettings> settings) { dnsSettings_ = std::move(settings); }
  // An integer number; null leaves the interface's default.
  const RefPtr<NSNumber>& MTU() const { return mtu_; }
  void setMTU(RefPtr<NSNumber> mtu) {
    mtu_ = std::move(mtu);
    decodedMTU_.reset();
  }

  // The interface configuration these settings ask for, or why a value is
  // not valid (a bad address, mask or prefix length, an MTU out of range, a
  // list of the wrong objects). Values decoded from an archive were checked
  // then and are not checked again; values a program set are checked now.
  NESettingsResult<TunConfig> tunConfig() const;

  void encodeWithCoder(NSCoder& coder) const override;
  // Checks every value as tunConfig does; null, and the coder failed, when
  // any is missing, of another class, or not valid.
  static RefPtr<NEPacketTunnelNetworkSettings> initWithCoder(NSCoder& coder);

  RefPtr<NSString> description() const override;
  bool isEqual(const NSObject& other) const override;
  std::size_t hash() const override { return tunnelRemoteAddress_->hash(); }

 private:
  // The remote address and the MTU, checked: the MTU to set, if any.
  NESettingsResult<std::optional<uint32_t>> checkedMTU() const;

  Ref<NSString> tunnelRemoteAddress_;
  RefPtr<NEIPv4Settings> ipv4Settings_;
  RefPtr<NEIPv6Settings> ipv6Settings_;
  RefPtr<NEDNSSettings> dnsSettings_;
  RefPtr<NSNumber> mtu_;
  std::optional<std::optional<uint32_t>> decodedMTU_;  // checkedMTU() at decoding
};
