/*
 * Builds rtnetlink requests for links, addresses, routes and rules, and parses the kernel's
 * acknowledgement of one request. Every builder goes through RequestBuilder. It writes the netlink
 * header into a zeroed 256-byte buffer, then the family header and the attributes with libmnl, and
 * finish() trims the buffer to the message length. Changes ask for an acknowledgement and dumps do
 * not. parseAck walks a received datagram and returns the error code, and any kernel message, from
 * the NLMSG_ERROR that carries the given sequence number.
 */
#include "tun/RtnetlinkMessages.h"

#include <libmnl/libmnl.h>
#include <linux/fib_rules.h>
#include <linux/if_addr.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <net/if.h>

#include <algorithm>
#include <cstring>

namespace {

constexpr size_t kRequestCapacity = 256;  // the largest request is well under this

// A request being built: a zeroed buffer holding one netlink header. A
// change asks for an acknowledgement; a dump is answered by its entries.
class RequestBuilder {
 public:
  RequestBuilder(uint16_t type, uint16_t flags) : RequestBuilder(type, flags, NLM_F_ACK) {}
  // A dump's flags are NLM_F_REQUEST | NLM_F_DUMP, with no acknowledgement requested.
  static RequestBuilder dump(uint16_t type) { return RequestBuilder(type, NLM_F_DUMP, 0); }
  // The header points into the buffer: never copied.
  RequestBuilder(const RequestBuilder&) = delete;
  RequestBuilder& operator=(const RequestBuilder&) = delete;
  template <class T>
  T* putExtraHeader() {
    // This must be called once, before any attribute is added, because it is placed at the
    // message's current end and the attributes must follow it.
    return static_cast<T*>(mnl_nlmsg_put_extra_header(header_, sizeof(T)));
  }
  // Attributes are appended at the message's current end, so each request must stay within
  // kRequestCapacity.
  void put(uint16_t type, const void* data, size_t length) { mnl_attr_put(header_, type, length, data); }
  void putU32(uint16_t type, uint32_t value) { mnl_attr_put_u32(header_, type, value); }
  NetlinkMessage finish() && {
    // nlmsg_len has grown with every put; the buffer is cut to it so that only the message is
    // returned.
    buffer_.resize(header_->nlmsg_len);
    return std::move(buffer_);
  }

 private:
  RequestBuilder(uint16_t type, uint16_t flags, uint16_t acknowledge) : buffer_(kRequestCapacity) {
    header_ = mnl_nlmsg_put_header(buffer_.data());
    header_->nlmsg_type = type;
    // For example, buildAddAddress ends up with NLM_F_REQUEST | NLM_F_ACK | NLM_F_CREATE |
    // NLM_F_EXCL.
    header_->nlmsg_flags = static_cast<uint16_t>(NLM_F_REQUEST | acknowledge | flags);
  }

  NetlinkMessage buffer_;
  nlmsghdr* header_;
};

// ifi_change selects which bits of ifi_flags the kernel applies. A change of 0 leaves the flags
// alone for an MTU-only request, while IFF_UP with IFF_UP brings the link up. A null mtu omits
// IFLA_MTU.
NetlinkMessage buildSetLink(int ifindex, uint32_t flags, uint32_t change, const uint32_t* mtu) {
  RequestBuilder request(RTM_NEWLINK, 0);
  auto* link = request.putExtraHeader<ifinfomsg>();
  link->ifi_family = AF_UNSPEC;
  link->ifi_index = ifindex;
  link->ifi_flags = flags;
  link->ifi_change = change;
  if (mtu != nullptr) request.putU32(IFLA_MTU, *mtu);
  return std::move(request).finish();
}

}  // namespace

NetlinkMessage buildSetLinkMtu(int ifindex, uint32_t mtu) { return buildSetLink(ifindex, 0, 0, &mtu); }

NetlinkMessage buildSetLinkUp(int ifindex) { return buildSetLink(ifindex, IFF_UP, IFF_UP, nullptr); }

NetlinkMessage buildDeleteLink(int ifindex) {
  RequestBuilder request(RTM_DELLINK, 0);
  request.putExtraHeader<ifinfomsg>()->ifi_index = ifindex;
  return std::move(request).finish();
}

NetlinkMessage buildAddAddress(int ifindex, const TunPrefix& address) {
  // NLM_F_EXCL makes adding an address that already exists fail rather than replace it.
  RequestBuilder request(RTM_NEWADDR, NLM_F_CREATE | NLM_F_EXCL);
  auto* message = request.putExtraHeader<ifaddrmsg>();
  message->ifa_family = static_cast<uint8_t>(address.family());
  message->ifa_prefixlen = address.prefixLength();
  message->ifa_scope = RT_SCOPE_UNIVERSE;
  message->ifa_index = static_cast<uint32_t>(ifindex);
  request.put(IFA_LOCAL, address.address().data(), address.addressLength());
  // The same address is given as both IFA_LOCAL and IFA_ADDRESS, which names no separate peer.
  request.put(IFA_ADDRESS, address.address().data(), address.addressLength());
  // IPv6 addresses skip duplicate address detection, so they are usable at once instead of
  // starting tentative.
  if (address.family() == AF_INET6) request.putU32(IFA_FLAGS, IFA_F_NODAD);
  return std::move(request).finish();
}

NetlinkMessage buildRoute(RouteChange change, RouteKind kind, const TunNetwork& destination, int ifindex,
                          uint32_t table) {
  const TunPrefix& network = destination.prefix();
  RequestBuilder request(change == RouteChange::add ? RTM_NEWROUTE : RTM_DELROUTE,
                         change == RouteChange::add ? NLM_F_CREATE | NLM_F_EXCL : 0);
  auto* route = request.putExtraHeader<rtmsg>();
  route->rtm_family = static_cast<uint8_t>(network.family());
  route->rtm_dst_len = network.prefixLength();
  route->rtm_table = RT_TABLE_UNSPEC;  // the table is the attribute: ids above 255 fit there only
  route->rtm_protocol = RTPROT_STATIC;
  if (kind == RouteKind::throughLink) {
    route->rtm_type = RTN_UNICAST;
    route->rtm_scope = RT_SCOPE_LINK;
  } else {
    // A throw route ends the lookup in this table, so the search goes on to the next rule.
    route->rtm_type = RTN_THROW;
    route->rtm_scope = RT_SCOPE_UNIVERSE;
  }
  request.putU32(RTA_TABLE, table);
  // A /0 destination carries no RTA_DST; a default route is expressed by rtm_dst_len 0 alone.
  if (network.prefixLength() != 0) request.put(RTA_DST, network.address().data(), network.addressLength());
  // Only a route through the link names the outgoing interface; for a throw route, ifindex is not
  // used.
  if (kind == RouteKind::throughLink) request.putU32(RTA_OIF, static_cast<uint32_t>(ifindex));
  return std::move(request).finish();
}

// Builds a rule that sends lookups of this family to `table` at `priority`. As with routes, the
// table id travels in FRA_TABLE rather than in the 8-bit header field.
NetlinkMessage buildRule(RouteChange change, int family, uint32_t table, uint32_t priority) {
  RequestBuilder request(change == RouteChange::add ? RTM_NEWRULE : RTM_DELRULE,
                         change == RouteChange::add ? NLM_F_CREATE | NLM_F_EXCL : 0);
  auto* rule = request.putExtraHeader<fib_rule_hdr>();
  rule->family = static_cast<uint8_t>(family);
  rule->action = FR_ACT_TO_TBL;
  rule->table = RT_TABLE_UNSPEC;
  request.putU32(FRA_TABLE, table);
  request.putU32(FRA_PRIORITY, priority);
  return std::move(request).finish();
}

NetlinkMessage buildDumpRules() {
  RequestBuilder request = RequestBuilder::dump(RTM_GETRULE);
  // The zeroed rule header leaves the family as AF_UNSPEC, which asks for the rules of every
  // family.
  request.putExtraHeader<fib_rule_hdr>();
  return std::move(request).finish();
}

NetlinkMessage buildDumpRoutes() {
  RequestBuilder request = RequestBuilder::dump(RTM_GETROUTE);
  request.putExtraHeader<rtmsg>();
  return std::move(request).finish();
}

namespace {

int collectExtackMessage(const nlattr* attribute, void* data) {
  // Only a NUL-terminated NLMSGERR_ATTR_MSG is taken. Other attributes are skipped, and the walk
  // always continues.
  if (mnl_attr_get_type(attribute) == NLMSGERR_ATTR_MSG && mnl_attr_validate(attribute, MNL_TYPE_NUL_STRING) == 0) {
    *static_cast<std::string*>(data) = mnl_attr_get_str(attribute);
  }
  return MNL_CB_OK;
}

ErrnoError malformed(const std::string& what) { return ErrnoError{EBADMSG, "netlink acknowledgement: " + what}; }

}  // namespace

Result<NetlinkAck> parseAck(std::span<const uint8_t> datagram, uint32_t seq) {
  // An aligned copy with zeroed padding past the end: libmnl's attribute
  // walker reads in place and rounds lengths up to 4 bytes. Messages are
  // walked here rather than with mnl_nlmsg_ok, which reads a length above
  // INT_MAX as negative and so as valid.
  std::vector<uint32_t> aligned(datagram.size() / 4 + 2, 0);
  if (!datagram.empty()) std::memcpy(aligned.data(), datagram.data(), datagram.size());
  const auto* bytes = reinterpret_cast<const uint8_t*>(aligned.data());
  size_t offset = 0;
  // offset never passes datagram.size(), so the subtraction cannot wrap. A tail shorter than a
  // header is ignored.
  while (datagram.size() - offset >= sizeof(nlmsghdr)) {
    const auto* header = reinterpret_cast<const nlmsghdr*>(bytes + offset);
    if (header->nlmsg_len < sizeof(nlmsghdr) || header->nlmsg_len > datagram.size() - offset) {
      return malformed("message length " + std::to_string(header->nlmsg_len));
    }
    // The padding to 4 bytes is capped at the datagram's end, so a last message without padding
    // still ends the loop.
    offset += std::min<size_t>(NLMSG_ALIGN(header->nlmsg_len), datagram.size() - offset);
    // Messages for other requests, or of other types, are skipped; the first matching error
    // message decides the result.
    if (header->nlmsg_seq != seq || header->nlmsg_type != NLMSG_ERROR) continue;

    size_t payloadLength = header->nlmsg_len - NLMSG_HDRLEN;
    if (payloadLength < sizeof(nlmsgerr)) return malformed("truncated");
    nlmsgerr error;
    std::memcpy(&error, mnl_nlmsg_get_payload(header), sizeof error);
    // Only 0 or an errno-range negative value is accepted. For example, -17 gives ack.error 17.
    if (error.error > 0 || error.error < -4095) return malformed("error " + std::to_string(error.error));
    NetlinkAck ack{-error.error, {}};
    if (ack.error != 0 && (header->nlmsg_flags & NLM_F_ACK_TLVS) != 0) {
      // The kernel's explanation follows the echoed request, which is only
      // its header when the request was capped.
      size_t echoed = sizeof(nlmsgerr);
      if ((header->nlmsg_flags & NLM_F_CAPPED) == 0) {
        if (error.msg.nlmsg_len < sizeof(nlmsghdr)) return malformed("echoed request too short");
        // Uncapped, the whole request is echoed after the error code. For a 44-byte request the
        // attributes start 20 + 28 = 48 bytes into the payload.
        echoed += error.msg.nlmsg_len - sizeof(nlmsghdr);
      }
      if (echoed > payloadLength) return malformed("echoed request longer than the reply");
      // The walk starts `echoed` bytes into the payload and runs to nlmsg_len. The aligned,
      // zero-padded copy keeps the walker's rounded reads inside the buffer.
      mnl_attr_parse(header, static_cast<unsigned>(echoed), collectExtackMessage, &ack.message);
    }
    return ack;
  }
  // No NLMSG_ERROR in the datagram carried this sequence number.
  return malformed("none for request " + std::to_string(seq));
}
