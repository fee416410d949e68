// A route-netlink socket that sends one request at a time and waits for the
// kernel's acknowledgement of it. The socket belongs to the network
// namespace of the thread that opened it.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "base/Result.h"
#include "tun/RtnetlinkMessages.h"

struct mnl_socket;

class RtnetlinkSocket {
 public:
  static Result<RtnetlinkSocket> open();

  // Sends the request and reads its acknowledgement. A refusal by the
  // kernel is an error with its errno, `what`, and the kernel's explanation:
  // "add address 10.0.0.1/33 to utun0 (Invalid prefix length): Invalid argument".
  Status request(NetlinkMessage message, const std::string& what);
  // Sends a dump request (NLM_F_DUMP) and returns every message of the
  // answer up to its end, each a copy.
  Result<std::vector<NetlinkMessage>> dump(NetlinkMessage message, const std::string& what);

 private:
  struct Closer {
    void operator()(mnl_socket* socket) const;
  };
  explicit RtnetlinkSocket(mnl_socket* socket);

  std::unique_ptr<mnl_socket, Closer> socket_;
  uint32_t portId_ = 0;
  uint32_t nextSeq_ = 1;
};
