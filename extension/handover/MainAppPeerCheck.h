// The peer check: whether the process a start names may receive the
// tunnel's descriptor. It passes only for a process that runs a main
// application whose code signature satisfies the code requirement, and
// that alone holds the socket at the other end of the handover socket.
// A refusal says why, for the log.
#pragma once

#include <cstdint>
#include <string>

#include "base/Result.h"

// The code requirement the main application's signature must satisfy (set
// at build time).
const char* mainAppCodeRequirement();

// Why the peer check refused a process ("the handover socket is also held
// by process 812").
struct PeerCheckRefusal {
  std::string reason;
};

using PeerCheckResult = Result<Ok, PeerCheckRefusal>;

// Checks process `pid` against the connected handover socket
// `connectedHandoverSocket` (-1: not connected; there is then no receiver
// to check, and the send fails on its own).
PeerCheckResult checkMainAppPeer(int32_t pid, int connectedHandoverSocket);
