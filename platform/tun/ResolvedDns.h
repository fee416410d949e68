// DNS settings of a link through systemd-resolved's D-Bus API: servers with
// SetLinkDNS, search domains and match-only ("routing") domains with
// SetLinkDomains. resolved forgets them when the link goes away.
#pragma once

#include <string>

#include "tun/TunConfig.h"

struct DnsOutcome {
  bool applied = false;
  std::string reason;  // why not, when not applied
};

// Hands the config's DNS servers and domains to resolved for the link. When
// resolved does not run (no system bus, or nobody owns its name) the
// outcome says so and nothing else happens.
DnsOutcome applyLinkDns(int ifindex, const TunConfig& config);
