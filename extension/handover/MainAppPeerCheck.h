// The peer check: whether the process a start names may receive the
// tunnel's descriptor. It passes only for a process that
//  - lives in the helper's user namespace,
//  - runs an executable whose code signature satisfies the code
//    requirement (the bytes of the file it runs),
//  - is traced by nobody,
//  - runs code only from that executable and from files only root can
//    change (owned by root, writable by neither group nor others; never a
//    deleted file or a memfd),
//  - and alone holds the socket at the other end of the handover socket,
// all confirmed by its still running at the end. A refusal says why, for
// the log.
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
