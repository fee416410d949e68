/*
 * Builds and reads the handover datagram: sending packs the descriptor as one SCM_RIGHTS control
 * message beside the single byte, while receiving first takes ownership of every descriptor any
 * control message carried, then accepts only an untruncated datagram of exactly that byte with
 * exactly one descriptor.
 */
#include "HandoverDatagram.h"

#include <sys/socket.h>

#include <cstring>
#include <vector>

ssize_t sendHandoverDatagram(int socket, int descriptor, int flags) {
  char byte = kHandoverByte;
  iovec vector{&byte, 1};
  // Zeroed and sized for exactly one int, so CMSG_FIRSTHDR finds room for the header.
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
  msghdr message{};
  message.msg_iov = &vector;
  message.msg_iovlen = 1;
  message.msg_control = control;
  message.msg_controllen = sizeof control;
  cmsghdr* header = CMSG_FIRSTHDR(&message);
  header->cmsg_len = CMSG_LEN(sizeof(int));
  header->cmsg_level = SOL_SOCKET;
  header->cmsg_type = SCM_RIGHTS;
  std::memcpy(CMSG_DATA(header), &descriptor, sizeof(int));
  return ::sendmsg(socket, &message, flags);
}

Result<UniqueFd> receiveHandoverDatagram(int socket, int flags) {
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
  const ssize_t received = ::recvmsg(socket, &message, flags | MSG_CMSG_CLOEXEC);
  if (received < 0) return ErrnoError::fromErrno("recvmsg");

  // Each descriptor is owned before any check, so a refused datagram's descriptors close when this
  // vector goes away.
  std::vector<UniqueFd> descriptors;
  for (cmsghdr* header = CMSG_FIRSTHDR(&message); header; header = CMSG_NXTHDR(&message, header)) {
    if (header->cmsg_level != SOL_SOCKET || header->cmsg_type != SCM_RIGHTS) continue;
    // Two descriptors give cmsg_len = CMSG_LEN(8), so (CMSG_LEN(8) - CMSG_LEN(0)) / 4 = 2.
    const std::size_t count = (header->cmsg_len - CMSG_LEN(0)) / sizeof(int);
    for (std::size_t i = 0; i < count; ++i) {
      int fd;
      std::memcpy(&fd, CMSG_DATA(header) + i * sizeof(int), sizeof fd);
      descriptors.emplace_back(fd);
    }
  }
  if ((message.msg_flags & (MSG_CTRUNC | MSG_TRUNC)) || received != 1 || byte != kHandoverByte ||
      descriptors.size() != 1) {
    return ErrnoError{EBADMSG, "the handover datagram"};
  }
  return std::move(descriptors.front());
}
