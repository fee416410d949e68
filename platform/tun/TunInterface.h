// A configured TUN interface: opened on /dev/net/tun, named utunN (the
// first free N), given its MTU and addresses over rtnetlink, brought up,
// and then given its routes (see TunPolicyRouting.h) and DNS.
//
// The interface lives as long as `fd` is open; its routing rules are
// removed just before.
#pragma once

#include <string>

#include "base/Result.h"
#include "base/UniqueFd.h"
#include "tun/TunConfig.h"
#include "tun/TunPolicyRouting.h"

enum class TunDnsState {
  none,        // the config asks for no DNS
  applied,     // handed to systemd-resolved
  notApplied,  // asked for but not applied; dnsNotAppliedReason says why
};

struct TunInterface {
  UniqueFd fd;       // the TUN descriptor, close-on-exec
  std::string name;  // "utun0"
  int index = 0;     // the kernel's interface index
  TunDnsState dns = TunDnsState::none;
  std::string dnsNotAppliedReason;  // "systemd-resolved is not running"
  TunPolicyRouting routing;         // last, so it is undone before fd closes
};

// Creates and configures the interface; on any failure nothing is left
// behind and the error says which step failed. DNS that cannot be applied
// is no failure: the result says so.
Result<TunInterface> createTunInterface(const TunConfig& config);
