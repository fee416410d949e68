#include "DescriptorHandover.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <optional>

#include "darwin/KernelControl.h"

bool writeFileDescriptor(int fd, int fdToWrite) {
  if (fd < 0 || fdToWrite < 0) return false;

  // The send never waits on the main application for long: one that does
  // not take the datagram at once (its queue is full) is not reading, and
  // waiting on it would hold the helper up for everyone else.
  const auto deadline = std::chrono::steady_clock::now() + kHandoverSendBound;
  for (;;) {
    const ssize_t bytesSent = sendHandoverDatagram(fd, fdToWrite, MSG_DONTWAIT);
    if (bytesSent == 1) return true;
    if (bytesSent == -1 && errno == EINTR) continue;
    if (bytesSent != -1 || (errno != EAGAIN && errno != EWOULDBLOCK)) return false;

    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd writable{fd, POLLOUT, 0};
    if (::poll(&writable, 1, static_cast<int>(left.count())) < 0 && errno != EINTR) return false;
  }
}

namespace {

// The kernel-control peer address of descriptor `fd`; nothing when it has
// none (not a connected kernel-control socket, or closed).
std::optional<sockaddr_ctl> controlPeer(int fd) {
  sockaddr_ctl address{};
  socklen_t length = sizeof address;
  if (darwin_getpeername(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) return std::nullopt;
  if (address.sc_family != AF_SYSTEM) return std::nullopt;
  return address;
}

}  // namespace

UniqueFd findUtunDescriptor() {
  ctl_info info{};
  std::strncpy(info.ctl_name, kUtunControlName, sizeof info.ctl_name);
  for (int fd = 0; fd <= 1024; ++fd) {
    const auto address = controlPeer(fd);
    if (!address) continue;
    // The control's id is asked for once, at the first candidate that
    // answers; a failed request is tried again at the next one.
    if (info.ctl_id == 0 && darwin_ioctl_ctliocginfo(fd, &info) != 0) continue;
    if (address->sc_id != info.ctl_id) continue;
    // A number names whatever was opened on it last: another thread may
    // close this device and open something else there before the send.
    // The duplicate keeps naming the device once it is confirmed to be the
    // one just found.
    UniqueFd pinned(::fcntl(fd, F_DUPFD_CLOEXEC, 0));
    const auto pinnedAddress = pinned ? controlPeer(pinned.get()) : std::nullopt;
    if (pinnedAddress && pinnedAddress->sc_id == info.ctl_id && pinnedAddress->sc_unit == address->sc_unit) {
      return pinned;
    }
  }
  return UniqueFd();
}
