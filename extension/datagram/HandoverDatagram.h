// The descriptor handover as both ends see it: the path the main
// application binds, and the one datagram that carries the tunnel's
// descriptor (the byte "D" as data, the descriptor as SCM_RIGHTS). The
// helper sends it, the main application receives it.
#pragma once

#include <sys/types.h>

#include "base/Result.h"
#include "base/UniqueFd.h"

// Where the main application receives the descriptor.
inline constexpr char kHandoverSocketPath[] = "/tmp/TarvoNE.socket";

// The datagram's one byte of data.
inline constexpr char kHandoverByte = 'D';

// Sends the handover datagram carrying `descriptor` on the connected
// `socket`, once, with sendmsg `flags`. Returns what sendmsg returned (1 when
// the datagram went out; -1 with errno otherwise).
ssize_t sendHandoverDatagram(int socket, int descriptor, int flags);

// Receives one datagram from `socket` with recvmsg `flags` and gives the
// descriptor it carries, close-on-exec. A datagram that is not exactly the
// byte "D" with one descriptor, or whose control data was cut short, is
// refused (EBADMSG) and every descriptor it brought is closed.
Result<UniqueFd> receiveHandoverDatagram(int socket, int flags = 0);
