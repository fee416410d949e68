// How a tunnel's routes are kept: in a routing table of the tunnel's own,
// consulted through one policy rule per address family placed before the
// main table.
//
// Included routes go out of the tunnel's link in that table. Excluded
// routes are "throw" routes in the same table: a destination they cover
// leaves the tunnel's table and is looked up in the main table as if the
// tunnel were not there, even where an included route (the default route,
// say) covers it too.
//
// Routes out of the link go away with the link; the throw routes and the
// rules do not, so this object removes them when it goes away, over the
// netlink socket it keeps (of the namespace the tunnel was made in).
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "tun/RtnetlinkMessages.h"
#include "tun/RtnetlinkSocket.h"

// The rule's place: ahead of the main table (32766).
inline constexpr uint32_t kTunRulePriority = 32000;
// The tunnel's table: this base plus the low 16 bits of the link's index.
// The tables stay in the range that marks them as this program's own
// (0x7574xxxx) however high a namespace's interface indexes grow (each new
// interface takes the next one); two live interfaces share a table only if
// 65536 others were made in between.
inline constexpr uint32_t kTunRouteTableBase = 0x75740000;

inline uint32_t tunRouteTable(int ifindex) { return kTunRouteTableBase | (static_cast<uint32_t>(ifindex) & 0xFFFF); }
inline bool isTunRouteTable(uint32_t table) { return (table & 0xFFFF0000) == kTunRouteTableBase; }

class TunPolicyRouting {
 public:
  TunPolicyRouting() = default;
  TunPolicyRouting(TunPolicyRouting&&) noexcept = default;
  TunPolicyRouting& operator=(TunPolicyRouting&& other) noexcept;
  TunPolicyRouting(const TunPolicyRouting&) = delete;
  TunPolicyRouting& operator=(const TunPolicyRouting&) = delete;
  ~TunPolicyRouting() { undo(); }

  // Adds the routes and the rules, over `socket`, which this object keeps
  // when there is anything to undo. On failure what was added is removed
  // when this object goes away. Excluded routes of a family without
  // included routes are left out: no traffic of that family enters the
  // tunnel's table.
  Status apply(RtnetlinkSocket socket, const std::vector<TunNetwork>& included,
               const std::vector<TunNetwork>& excluded, int ifindex, const std::string& ifname);

 private:
  void undo();

  std::optional<RtnetlinkSocket> socket_;
  std::vector<NetlinkMessage> undoSteps_;  // in the order to send them
};
