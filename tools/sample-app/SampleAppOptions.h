// The sample main application's command line, and the tunnel settings it
// asks for.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "netext/NEPacketTunnelNetworkSettings.h"

struct SampleAppOptions {
  std::vector<std::string> addresses;   // --address A/P, IPv4 or IPv6
  std::vector<std::string> routes;      // --route N/P
  std::vector<std::string> dnsServers;  // --dns IP
  std::optional<uint32_t> mtu;          // --mtu N
  std::optional<int32_t> pid;           // --pid N: claim another process id
  std::optional<std::string> pidText;   // --pid-text TEXT: send the pid as text
  std::optional<std::string> tunnelFile;  // --tunnel-file F: these bytes as "tunnel"
  bool bind = true;                     // --no-bind: leave the handover socket unbound
  bool help = false;                    // --help
};

extern const char kSampleAppUsage[];

// The options, or what is wrong with the command line.
std::variant<SampleAppOptions, std::string> parseSampleAppOptions(const std::vector<std::string>& arguments);

// The tunnel settings the options describe, or what is wrong with them.
std::variant<Ref<NEPacketTunnelNetworkSettings>, std::string> makeTunnelSettings(const SampleAppOptions& options);
