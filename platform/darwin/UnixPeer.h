// Who is at the other end of a connected Unix-domain socket.
//
// SO_PEERCRED answers only for stream sockets and socket pairs; for a
// datagram socket connected to a bound address it gives nothing useful. The
// kernel's socket diagnostics (NETLINK_SOCK_DIAG, unix_diag) do name the
// peer: they give the inode of the socket at the other end, and the
// processes holding that socket have it among their /proc/PID/fd links.
#pragma once

#include <sys/types.h>

#include "base/Result.h"

// The inode of the socket that the connected Unix-domain socket `fd` is
// connected to. ENOTCONN when it has no peer, ENOTSOCK when `fd` is not a
// Unix-domain socket; otherwise the error of the diagnostics request.
Result<ino_t> unixPeerSocketInode(int fd);

// Whether process `pid` has a descriptor open on the socket with this inode
// (a /proc/PID/fd link that reads "socket:[INODE]"). ESRCH when there is no
// such process. The answer is about the process holding the identifier at
// the time of the scan: pin the process (PinnedProcess) to know which.
Result<bool> processHoldsSocket(pid_t pid, ino_t socketInode);
