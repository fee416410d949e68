// DNS settings of a link through systemd-resolved's D-Bus API: servers with
// SetLinkDNS, search domains and match-only ("routing") domains with
// SetLinkDomains. resolved forgets them when the link goes away.
#pragma once

#include "base/Result.h"
#include "tun/TunConfig.h"

// Hands the config's DNS servers and domains to resolved for the link, or
// says why they were not applied. When resolved does not run (no system
// bus, or nobody owns its name: "systemd-resolved is not running") nothing
// else happens.
Status applyLinkDns(int ifindex, const TunConfig& config);
