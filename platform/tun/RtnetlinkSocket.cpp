/*
 * Wraps a libmnl route-netlink socket. open() creates, binds and tunes it. request() and dump()
 * each stamp the next sequence number into a prebuilt message, send it, and read datagrams until
 * that request's answer has arrived. They share the socket, the port id and the sequence counter,
 * and each call is answered before it returns.
 */
#include "tun/RtnetlinkSocket.h"

#include <libmnl/libmnl.h>
#include <linux/netlink.h>
#include <sys/socket.h>

#include <array>

void RtnetlinkSocket::Closer::operator()(mnl_socket* socket) const { mnl_socket_close(socket); }

RtnetlinkSocket::RtnetlinkSocket(mnl_socket* socket) : socket_(socket) {}

Result<RtnetlinkSocket> RtnetlinkSocket::open() {
  mnl_socket* raw = mnl_socket_open2(NETLINK_ROUTE, SOCK_CLOEXEC);
  if (raw == nullptr) return ErrnoError::fromErrno("open route netlink socket");
  // Wrapped before binding, so a failed bind closes the socket on the early return.
  RtnetlinkSocket socket(raw);
  // No multicast groups. MNL_SOCKET_AUTOPID lets the kernel assign the port id, which is read back
  // below.
  if (mnl_socket_bind(raw, 0, MNL_SOCKET_AUTOPID) < 0) return ErrnoError::fromErrno("bind route netlink socket");
  // Short acknowledgements that carry the kernel's explanation of a refusal.
  int on = 1;
  mnl_socket_setsockopt(raw, NETLINK_CAP_ACK, &on, sizeof on);
  mnl_socket_setsockopt(raw, NETLINK_EXT_ACK, &on, sizeof on);
  socket.portId_ = mnl_socket_get_portid(raw);
  return socket;
}

Status RtnetlinkSocket::request(NetlinkMessage message, const std::string& what) {
  auto* header = reinterpret_cast<nlmsghdr*>(message.data());
  // A fresh number per request lets its acknowledgement be told apart from any other. The counter
  // starts at 1.
  uint32_t seq = nextSeq_++;
  header->nlmsg_seq = seq;
  if (mnl_socket_sendto(socket_.get(), message.data(), message.size()) < 0) return ErrnoError::fromErrno(what);
  std::array<uint8_t, 8192> reply;
  for (;;) {
    ssize_t received = mnl_socket_recvfrom(socket_.get(), reply.data(), reply.size());
    if (received < 0) {
      if (errno == EINTR) continue;
      return ErrnoError::fromErrno(what + ": read acknowledgement");
    }
    auto ack = parseAck(std::span(reply.data(), static_cast<size_t>(received)), seq);
    // A malformed datagram, or one without this request's acknowledgement, keeps parseAck's errno
    // with `what` put in front.
    if (!ack) return ErrnoError{ack.error().error, what + ": " + ack.error().what};
    if (ack->error == 0) return Ok{};
    std::string explanation = ack->message.empty() ? "" : " (" + ack->message + ")";
    // ErrnoError::message() appends the errno text after the explanation.
    return ErrnoError{ack->error, what + explanation};
  }
}

namespace {

int collectMessage(const nlmsghdr* header, void* data) {
  const auto* bytes = reinterpret_cast<const uint8_t*>(header);
  // Copies the whole message, header included, by its nlmsg_len, because the receive buffer is
  // reused for the next datagram.
  static_cast<std::vector<NetlinkMessage>*>(data)->emplace_back(bytes, bytes + header->nlmsg_len);
  return MNL_CB_OK;
}

}  // namespace

Result<std::vector<NetlinkMessage>> RtnetlinkSocket::dump(NetlinkMessage message, const std::string& what) {
  auto* header = reinterpret_cast<nlmsghdr*>(message.data());
  const uint32_t seq = nextSeq_++;
  header->nlmsg_seq = seq;
  if (mnl_socket_sendto(socket_.get(), message.data(), message.size()) < 0) return ErrnoError::fromErrno(what);
  std::vector<NetlinkMessage> messages;
  std::vector<uint8_t> reply(32768);
  for (;;) {
    const ssize_t received = mnl_socket_recvfrom(socket_.get(), reply.data(), reply.size());
    if (received < 0) {
      if (errno == EINTR) continue;
      return ErrnoError::fromErrno(what + ": read the answer");
    }
    // mnl_cb_run matches each message against this sequence number and port id and hands data
    // messages to collectMessage. MNL_CB_STOP marks the end of the dump, and MNL_CB_ERROR sets
    // errno. Any other result means more datagrams follow.
    const int result = mnl_cb_run(reply.data(), static_cast<size_t>(received), seq, portId_, collectMessage, &messages);
    if (result == MNL_CB_STOP) return messages;
    if (result == MNL_CB_ERROR) return ErrnoError::fromErrno(what);
  }
}
