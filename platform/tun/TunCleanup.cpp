/*
 * Deletes a tunnel's link and clears routing left by earlier runs. removeStaleTunRouting dumps all
 * rules, then all routes, and keeps those whose table is in the tunnels' range. It sends each one
 * back as a deletion built from the dumped message itself. Rules go before routes, so lookups stop
 * reaching a table before it is emptied.
 */
#include "tun/TunCleanup.h"

#include <libmnl/libmnl.h>
#include <linux/fib_rules.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <string>

#include "tun/TunPolicyRouting.h"

namespace {

struct Attributes {
  std::optional<uint32_t> table;
  std::optional<uint32_t> priority;
};

// The table and priority attributes of a rule or route message, read from
// an aligned copy (libmnl reads attributes in place).
template <class FamilyHeader>
Attributes attributesOf(const NetlinkMessage& message, uint16_t tableType, uint16_t priorityType) {
  Attributes found;
  if (message.size() < MNL_ALIGN(sizeof(nlmsghdr)) + sizeof(FamilyHeader)) return found;
  // Zero-filled 32-bit words with slack: a 50-byte message gets 14 words, 56 bytes.
  std::vector<uint32_t> aligned(message.size() / 4 + 2, 0);
  std::memcpy(aligned.data(), message.data(), message.size());
  const auto* header = reinterpret_cast<const nlmsghdr*>(aligned.data());
  // A length that disagrees with the received size would let the parse run past the copy, so such
  // a message yields no attributes.
  if (header->nlmsg_len != message.size()) return found;
  struct Wanted {
    uint16_t table, priority;
    Attributes* found;
  } wanted{tableType, priorityType, &found};
  mnl_attr_parse(
      header, sizeof(FamilyHeader),
      [](const nlattr* attribute, void* data) {
        auto* want = static_cast<Wanted*>(data);
        // An attribute of the wrong size is skipped, not read, leaving its field empty.
        if (mnl_attr_validate(attribute, MNL_TYPE_U32) != 0) return MNL_CB_OK;
        if (mnl_attr_get_type(attribute) == want->table) want->found->table = mnl_attr_get_u32(attribute);
        if (mnl_attr_get_type(attribute) == want->priority) want->found->priority = mnl_attr_get_u32(attribute);
        return MNL_CB_OK;
      },
      &wanted);
  return found;
}

// The dumped entry as a request to delete it.
NetlinkMessage asDeletion(NetlinkMessage message, uint16_t type) {
  auto* header = reinterpret_cast<nlmsghdr*>(message.data());
  header->nlmsg_type = type;
  // NLM_F_ACK makes the kernel answer the deletion, which request() waits for. The dump's own
  // flags are dropped.
  header->nlmsg_flags = NLM_F_REQUEST | NLM_F_ACK;
  header->nlmsg_pid = 0;
  return message;
}

}  // namespace

Status deleteTunLink(RtnetlinkSocket& socket, int ifindex) {
  Status deleted = socket.request(buildDeleteLink(ifindex), "delete link " + std::to_string(ifindex));
  // ENODEV: the link no longer exists, which is the wanted outcome.
  if (!deleted && deleted.error().error == ENODEV) return Ok{};
  return deleted;
}

Result<TunStaleRouting> removeStaleTunRouting(RtnetlinkSocket& socket) {
  TunStaleRouting removed;
  auto rules = socket.dump(buildDumpRules(), "list policy rules");
  if (!rules) return rules.error();
  for (NetlinkMessage& rule : rules.value()) {
    if (reinterpret_cast<const nlmsghdr*>(rule.data())->nlmsg_type != RTM_NEWRULE) continue;
    const Attributes attributes = attributesOf<fib_rule_hdr>(rule, FRA_TABLE, FRA_PRIORITY);
    // A rule looking up a tunnel table at any other priority is kept.
    if (!attributes.table || !isTunRouteTable(*attributes.table) || attributes.priority != kTunRulePriority) continue;
    if (auto gone = socket.request(asDeletion(std::move(rule), RTM_DELRULE), "remove a stale rule"); !gone) {
      // ENOENT means the rule vanished between the dump and now. It is skipped and not counted.
      if (gone.error().error != ENOENT) return gone.error();
      continue;
    }
    ++removed.rules;
  }
  auto routes = socket.dump(buildDumpRoutes(), "list routes");
  if (!routes) return routes.error();
  for (NetlinkMessage& route : routes.value()) {
    if (reinterpret_cast<const nlmsghdr*>(route.data())->nlmsg_type != RTM_NEWROUTE) continue;
    const Attributes attributes = attributesOf<rtmsg>(route, RTA_TABLE, RTA_PRIORITY);
    // Routes match by table alone, whatever their RTA_PRIORITY.
    if (!attributes.table || !isTunRouteTable(*attributes.table)) continue;
    if (auto gone = socket.request(asDeletion(std::move(route), RTM_DELROUTE), "remove a stale route"); !gone) {
      if (gone.error().error != ESRCH && gone.error().error != ENOENT) return gone.error();
      continue;
    }
    ++removed.routes;
  }
  return removed;
}
