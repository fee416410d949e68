#include "HandoverSocket.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>

#include <cerrno>
#include <cstring>
#include <vector>

Result<UniqueFd> bindHandoverSocket(const std::string& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (path.size() >= sizeof address.sun_path) return ErrnoError{ENAMETOOLONG, "bind " + path};
  std::memcpy(address.sun_path, path.data(), path.size());

  struct stat status{};
  if (lstat(path.c_str(), &status) == 0 && S_ISSOCK(status.st_mode)) unlink(path.c_str());

  UniqueFd socket(::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  if (!socket) return ErrnoError::fromErrno("socket");
  if (bind(socket.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    return ErrnoError::fromErrno("bind " + path);
  }
  return socket;
}

Result<UniqueFd> receiveHandedOverDescriptor(int socket, std::chrono::milliseconds timeout) {
  pollfd waiting{socket, POLLIN, 0};
  const int ready = poll(&waiting, 1, static_cast<int>(timeout.count()));
  if (ready < 0) return ErrnoError::fromErrno("poll");
  if (ready == 0) return ErrnoError{ETIMEDOUT, "waiting for the tunnel descriptor"};

  char byte = 0;
  iovec vector{&byte, 1};
  // Room for more descriptors than expected, so that extra ones are seen
  // (and closed) rather than cut off.
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int) * 8)];
  msghdr message{};
  message.msg_iov = &vector;
  message.msg_iovlen = 1;
  message.msg_control = control;
  message.msg_controllen = sizeof control;
  const ssize_t received = recvmsg(socket, &message, MSG_CMSG_CLOEXEC);
  if (received < 0) return ErrnoError::fromErrno("recvmsg");

  std::vector<UniqueFd> descriptors;
  for (cmsghdr* header = CMSG_FIRSTHDR(&message); header; header = CMSG_NXTHDR(&message, header)) {
    if (header->cmsg_level != SOL_SOCKET || header->cmsg_type != SCM_RIGHTS) continue;
    const std::size_t count = (header->cmsg_len - CMSG_LEN(0)) / sizeof(int);
    for (std::size_t i = 0; i < count; ++i) {
      int fd;
      std::memcpy(&fd, CMSG_DATA(header) + i * sizeof(int), sizeof fd);
      descriptors.emplace_back(fd);
    }
  }
  if ((message.msg_flags & (MSG_CTRUNC | MSG_TRUNC)) || received != 1 || byte != 'D' || descriptors.size() != 1) {
    return ErrnoError{EBADMSG, "the handover datagram"};
  }
  return std::move(descriptors.front());
}
