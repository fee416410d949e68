/*
 * Creates the datagram socket the tunnel descriptor arrives on and waits for it; the datagram
 * itself is read by receiveHandoverDatagram, called only once poll reports the socket readable.
 */
#include "HandoverSocket.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>

#include <cerrno>
#include <cstring>

#include "HandoverDatagram.h"

Result<UniqueFd> bindHandoverSocket(const std::string& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // sun_path needs room for the terminating NUL, which the zeroed address supplies after the copy.
  if (path.size() >= sizeof address.sun_path) return ErrnoError{ENAMETOOLONG, "bind " + path};
  std::memcpy(address.sun_path, path.data(), path.size());

  struct stat status{};
  // lstat does not follow links, so only a socket file itself is unlinked.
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
  // poll returns 0 when the timeout passes with nothing to read.
  if (ready == 0) return ErrnoError{ETIMEDOUT, "waiting for the tunnel descriptor"};

  return receiveHandoverDatagram(socket);
}
