// The rtnetlink requests this layer sends and the one reply it reads, the
// acknowledgement, in one place.
//
// Builders return a whole request, ready for RtnetlinkSocket::request or,
// for a dump, RtnetlinkSocket::dump (which fill in the sequence number); what they take was checked when it was made
// (TunConfig.h), so they cannot fail. `parseAck` returns the kernel's answer
// or an error for a malformed reply, never a half-read one.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "base/Result.h"
#include "tun/TunConfig.h"

using NetlinkMessage = std::vector<uint8_t>;

// "10.0.0.1/24", for the text of errors.
inline std::string describePrefix(const TunPrefix& prefix) { return prefix.description(); }
inline std::string describePrefix(const TunNetwork& network) { return network.description(); }

// The link's MTU.
NetlinkMessage buildSetLinkMtu(int ifindex, uint32_t mtu);
// Brings the link up.
NetlinkMessage buildSetLinkUp(int ifindex);
// Deletes the link.
NetlinkMessage buildDeleteLink(int ifindex);
// Adds an address with its prefix length to the link. IPv6 addresses skip
// duplicate-address detection: the far side of a tunnel is its only peer.
NetlinkMessage buildAddAddress(int ifindex, const TunPrefix& address);

enum class RouteKind {
  throughLink,  // unicast route out of the link
  skipTable,    // a "throw" route: the lookup leaves this table and goes on
};
enum class RouteChange { add, remove };
// A route to `destination` in `table`. `ifindex` is used only for routes
// through the link.
NetlinkMessage buildRoute(RouteChange change, RouteKind kind, const TunNetwork& destination, int ifindex,
                          uint32_t table);

// A policy rule "lookup `table`" at `priority` for one address family.
NetlinkMessage buildRule(RouteChange change, int family, uint32_t table, uint32_t priority);

// Dumps of every policy rule and every route, of all families (for
// RtnetlinkSocket::dump).
NetlinkMessage buildDumpRules();
NetlinkMessage buildDumpRoutes();

// The kernel's answer to one request: 0, or the errno it failed with and
// the kernel's explanation when it gave one.
struct NetlinkAck {
  int error = 0;
  std::string message;
};
// Reads the acknowledgement of request `seq` from one received datagram.
// A datagram without that acknowledgement, or with a truncated one, is an
// error (EBADMSG), not an answer.
Result<NetlinkAck> parseAck(std::span<const uint8_t> datagram, uint32_t seq);
