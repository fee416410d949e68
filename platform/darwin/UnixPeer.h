// Who is at the other end of a connected Unix-domain socket.
//
// SO_PEERCRED answers only for stream sockets and socket pairs; for a
// datagram socket connected to a bound address it gives nothing useful. The
// kernel's socket diagnostics (NETLINK_SOCK_DIAG, unix_diag) do name the
// peer: they give the inode of the socket at the other end, and the
// processes holding that socket have it among their descriptor links.
#pragma once

#include <sys/types.h>

#include <vector>

#include "base/Result.h"

// The inode of the socket that the connected Unix-domain socket `fd` is
// connected to. ENOTCONN when it has no peer, ENOTSOCK when `fd` is not a
// Unix-domain socket; otherwise the error of the diagnostics request.
Result<ino_t> unixPeerSocketInode(int fd);

// Every process of which a thread has a descriptor open on the socket with
// this inode (a /proc/PID/task/TID/fd link that reads "socket:[INODE]"),
// in ascending order. Processes this one cannot see, and those whose
// descriptors it may not read (more privileged than it: for root, only
// processes outside its user namespace's reach), are not among them.
// The answer is about the processes at the time of the scan: pin a process
// (PinnedProcess) to know that it is the one the number named.
Result<std::vector<pid_t>> socketHolders(ino_t socketInode);
