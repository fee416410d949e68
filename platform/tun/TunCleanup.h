// Taking what a tunnel made out of the system: its link, even while other
// processes still hold descriptors of the device, and the policy rules and
// routes that tunnels of an earlier run of this program left behind (a run
// that was killed cannot remove its own).
//
// What counts as this program's own is what TunPolicyRouting adds and
// nothing else: rules at kTunRulePriority that look up a table of the
// tunnels' range (isTunRouteTable), and the
// routes in those tables.
#pragma once

#include <cstddef>

#include "base/Result.h"
#include "tun/RtnetlinkSocket.h"

// Deletes the link; a link that is gone already is no failure.
Status deleteTunLink(RtnetlinkSocket& socket, int ifindex);

struct TunStaleRouting {
  std::size_t rules = 0;
  std::size_t routes = 0;
};
// Removes every rule and route of the tunnels' tables; how many it removed.
Result<TunStaleRouting> removeStaleTunRouting(RtnetlinkSocket& socket);
