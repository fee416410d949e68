// What a tunnel interface is made with: its addresses, routes, DNS and MTU,
// in plain system terms. The tunnel framework turns network-settings objects
// into this; this layer turns it into a configured TUN device.
//
// Addresses and routes are checked when they are made (TunPrefix::make), so
// everything that holds one, down to the netlink requests, takes it as valid.
#pragma once

#include <sys/socket.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/Result.h"

// An address of one IP family with a prefix length that fits the family:
// "10.0.0.1/24", "fd00::1/64".
class TunPrefix {
 public:
  // EAFNOSUPPORT for a family other than AF_INET and AF_INET6, EINVAL when
  // `address` is not 4 or 16 bytes to match it or the prefix length
  // exceeds the family's bits.
  static Result<TunPrefix> make(int family, std::span<const uint8_t> address, unsigned prefixLength);

  int family() const { return family_; }
  // 4 or 16 bytes.
  std::span<const uint8_t> address() const { return {address_.data(), addressLength()}; }
  std::size_t addressLength() const { return family_ == AF_INET ? 4 : 16; }
  uint8_t prefixLength() const { return prefixLength_; }

  std::string description() const;  // "10.0.0.1/24"

  // The same prefix with every bit beyond its length cleared: 10.1.0.0/16
  // for 10.1.2.3/16.
  TunPrefix withHostBitsCleared() const;

 private:
  TunPrefix(int family, const std::array<uint8_t, 16>& address, uint8_t prefixLength)
      : family_(family), address_(address), prefixLength_(prefixLength) {}

  int family_;
  std::array<uint8_t, 16> address_;  // the first 4 bytes for IPv4, the rest zero
  uint8_t prefixLength_;
};

// A destination network: a prefix whose host bits are clear. 10.1.2.3/16
// becomes 10.1.0.0/16, the only form the kernel takes a route in.
class TunNetwork {
 public:
  explicit TunNetwork(const TunPrefix& prefix) : prefix_(prefix.withHostBitsCleared()) {}
  const TunPrefix& prefix() const { return prefix_; }
  int family() const { return prefix_.family(); }
  std::string description() const { return prefix_.description(); }

 private:
  TunPrefix prefix_;
};

struct TunConfig {
  // Addresses of the interface, each with its prefix length.
  std::vector<TunPrefix> addresses;
  // Routes through the tunnel; a zero-length prefix is the default route.
  std::vector<TunNetwork> includedRoutes;
  // Destinations that must stay off the tunnel even where an included route
  // covers them.
  std::vector<TunNetwork> excludedRoutes;
  // DNS servers (addresses, prefix length unused), search and match domains.
  std::vector<TunPrefix> dnsServers;
  std::vector<std::string> searchDomains;
  std::vector<std::string> matchDomains;
  std::optional<uint32_t> mtu;
};
