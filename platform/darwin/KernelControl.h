// Kernel-control sockets, as the tunnel's descriptor lookup sees them.
//
// The lookup scans the process's descriptors, asks each for its peer
// address, and keeps the one whose address belongs to the system family and
// whose control id is that of the control "com.apple.net.utun_control". On
// Linux the tunnel's descriptor is a TUN/TAP character device (major 10,
// minor 200), so these two calls give that meaning to the platform's:
//
// - a TUN/TAP device attached to an interface is a connected kernel-control
//   socket: its peer address has the family AF_SYSTEM and the id of the
//   control it belongs to. A TUN device named utunN belongs to
//   "com.apple.net.utun_control" (unit N + 1); every other TUN or TAP device
//   belongs to kTunTapControlName, whose id differs.
// - a TUN/TAP device not attached to an interface is a control socket that is
//   not connected: it has no peer address, but answers the control-info
//   request.
// - every other descriptor gets the host's own getpeername answer, written in
//   this platform's address layout (byte 0 the length, byte 1 the family; the
//   rest as the host has it); its family is never AF_SYSTEM.
//
//   sockaddr_ctl address{};
//   socklen_t length = sizeof address;
//   if (darwin_getpeername(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0 &&
//       address.sc_family == AF_SYSTEM) { ... }
#pragma once

#include <sys/socket.h>

#include <cstdint>

// The system address family of kernel-control sockets.
inline constexpr uint8_t AF_SYSTEM = 32;
// ss_sysaddr of a kernel-control address.
inline constexpr uint16_t kSysAddrControl = 2;
// The control-info request: ctl_name in, ctl_id out.
inline constexpr unsigned long CTLIOCGINFO = 0xC0644E03;

inline constexpr char kUtunControlName[] = "com.apple.net.utun_control";
inline constexpr char kTunTapControlName[] = "net.linux.tuntap_control";
inline constexpr uint32_t kUtunControlId = 0x75747563;    // never 0: 0 means "not known yet"
inline constexpr uint32_t kTunTapControlId = 0x74617063;

inline constexpr unsigned kCtlNameSize = 96;

// The control-info record: the caller names the control, the request fills
// in its id.
struct ctl_info {
  uint32_t ctl_id;
  char ctl_name[kCtlNameSize];
};
static_assert(sizeof(ctl_info) == 100);

// The peer address of a kernel-control socket.
struct sockaddr_ctl {
  uint8_t sc_len;        // 32
  uint8_t sc_family;     // AF_SYSTEM
  uint16_t ss_sysaddr;   // kSysAddrControl
  uint32_t sc_id;        // the control's id
  uint32_t sc_unit;      // utunN: N + 1; other devices: 0
  uint32_t sc_reserved[5];
};
static_assert(sizeof(sockaddr_ctl) == 32);

// getpeername with kernel-control meaning (see above). `address` receives at
// most *length bytes; *length becomes the full size of the address. Returns
// 0, or -1 with errno (ENOTCONN for an unattached TUN/TAP device, EBADF for a
// closed descriptor, ENOTSOCK for other non-sockets, ...).
int darwin_getpeername(int fd, sockaddr* address, socklen_t* length);

// The control-info request on a kernel-control socket (any TUN/TAP device,
// attached or not): fills info->ctl_id with the id of the control named in
// info->ctl_name. Returns 0, or -1 with errno: ENOTTY when `fd` is not a
// kernel-control socket, ENOENT for an unknown control name, EINVAL for a
// name without its terminating zero.
int darwin_ioctl_ctliocginfo(int fd, ctl_info* info);
