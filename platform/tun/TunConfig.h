// What a tunnel interface is made with: its addresses, routes, DNS and MTU,
// in plain system terms. The tunnel framework turns network-settings objects
// into this; this layer turns it into a configured TUN device.
#pragma once

#include <sys/socket.h>

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

struct TunPrefix {
  int family = AF_INET;                // AF_INET or AF_INET6
  std::array<uint8_t, 16> address{};   // the first 4 bytes for IPv4
  uint8_t prefixLength = 0;            // 0..32 or 0..128
};

struct TunConfig {
  // Addresses of the interface, each with its prefix length.
  std::vector<TunPrefix> addresses;
  // Routes through the tunnel; a zero-length prefix is the default route.
  std::vector<TunPrefix> includedRoutes;
  // Destinations that must stay off the tunnel even where an included route
  // covers them.
  std::vector<TunPrefix> excludedRoutes;
  // DNS servers (addresses, prefix length unused), search and match domains.
  std::vector<TunPrefix> dnsServers;
  std::vector<std::string> searchDomains;
  std::vector<std::string> matchDomains;
  std::optional<uint32_t> mtu;
};
