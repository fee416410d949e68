// A configured TUN interface: opened on /dev/net/tun, named utunN (the
// first free N), and given its addresses, routes, DNS and MTU over
// rtnetlink before its link is brought up.
#pragma once

#include <string>

#include "base/Result.h"
#include "base/UniqueFd.h"
#include "tun/TunConfig.h"

struct TunInterface {
  UniqueFd fd;       // the TUN descriptor, close-on-exec
  std::string name;  // "utun0"
  int index = 0;     // the kernel's interface index
};

// Creates and configures the interface; on any failure nothing is left
// behind and the error says which step failed.
Result<TunInterface> createTunInterface(const TunConfig& config);
