/*
 * Gives Linux descriptors the answers Darwin's kernel-control calls would give, treating a TUN/TAP
 * device as a control socket. kindOf tells such a device from other descriptors by its
 * character-device numbers. getpeername on such a device asks TUNGETIFF for the interface name and
 * flags, and controlAddressOf turns them into a control address. Every other descriptor gets the
 * host's answer with its first two bytes rewritten. The control-info request answers only on
 * TUN/TAP devices and maps the two known control names to their ids.
 */
#include "darwin/KernelControl.h"

#include <fcntl.h>
#include <linux/if_tun.h>
#include <net/if.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>
#include <string_view>

namespace {

// /dev/net/tun.
constexpr unsigned kTunMajor = 10;
constexpr unsigned kTunMinor = 200;

enum class DescriptorKind { kClosed, kTunTap, kOther };

DescriptorKind kindOf(int fd) {
  struct stat status {};
  // A failed fstat, such as on a closed descriptor, leaves its errno for the caller.
  if (::fstat(fd, &status) < 0) return DescriptorKind::kClosed;
  const bool tunTap =
      S_ISCHR(status.st_mode) && major(status.st_rdev) == kTunMajor && minor(status.st_rdev) == kTunMinor;
  return tunTap ? DescriptorKind::kTunTap : DescriptorKind::kOther;
}

// "utun7" -> 7; nullopt for any other name.
std::optional<uint32_t> utunNumber(std::string_view name) {
  constexpr std::string_view prefix = "utun";
  if (!name.starts_with(prefix) || name.size() == prefix.size()) return std::nullopt;
  uint64_t number = 0;
  for (char c : name.substr(prefix.size())) {
    if (c < '0' || c > '9') return std::nullopt;
    number = number * 10 + static_cast<uint64_t>(c - '0');
    // Stopping below UINT32_MAX keeps unit + 1 from wrapping: "utun4294967294" gives 4294967294
    // and unit 4294967295, while "utun4294967295" is refused.
    if (number >= UINT32_MAX) return std::nullopt;
  }
  return static_cast<uint32_t>(number);
}

sockaddr_ctl controlAddressOf(const ifreq& request) {
  sockaddr_ctl address{};
  address.sc_len = sizeof(sockaddr_ctl);
  address.sc_family = AF_SYSTEM;
  address.ss_sysaddr = kSysAddrControl;
  const std::string_view name(request.ifr_name, strnlen(request.ifr_name, IFNAMSIZ));
  auto unit = utunNumber(name);
  // A TAP device named utun3, or a TUN device with any other name, gets the TUN/TAP id and unit 0.
  if ((request.ifr_flags & IFF_TUN) && unit) {
    address.sc_id = kUtunControlId;
    address.sc_unit = *unit + 1;
  } else {
    address.sc_id = kTunTapControlId;
  }
  return address;
}

void copyOut(const void* full, socklen_t fullLength, sockaddr* address, socklen_t* length) {
  // With *length 16 and a 32-byte control address, 16 bytes are copied and *length becomes 32.
  std::memcpy(address, full, std::min(*length, fullLength));
  *length = fullLength;
}

}  // namespace

int darwin_getpeername(int fd, sockaddr* address, socklen_t* length) {
  if (!address || !length) {
    errno = EFAULT;
    return -1;
  }
  if (kindOf(fd) == DescriptorKind::kTunTap) {
    ifreq request{};
    if (::ioctl(fd, TUNGETIFF, &request) < 0) {
      // Opened but not attached to an interface: a control socket that is
      // not connected.
      errno = ENOTCONN;
      return -1;
    }
    const sockaddr_ctl control = controlAddressOf(request);
    copyOut(&control, sizeof control, address, length);
    return 0;
  }

  sockaddr_storage host{};
  socklen_t hostLength = sizeof host;
  if (::getpeername(fd, reinterpret_cast<sockaddr*>(&host), &hostLength) < 0) return -1;
  // The host writes a 16-bit family at offset 0; this platform a length byte
  // and a family byte. Every other field sits at the same offset in both.
  const sa_family_t family = host.ss_family;
  if (family == AF_SYSTEM || family > UINT8_MAX) {
    // Only an exotic host family could collide; it is no control socket.
    errno = EAFNOSUPPORT;
    return -1;
  }
  // The family was read before these two bytes are overwritten, because the host's 16-bit family
  // occupies them.
  auto* bytes = reinterpret_cast<uint8_t*>(&host);
  // The length byte saturates at 255.
  bytes[0] = static_cast<uint8_t>(std::min<socklen_t>(hostLength, UINT8_MAX));
  bytes[1] = static_cast<uint8_t>(family);
  copyOut(&host, hostLength, address, length);
  return 0;
}

int darwin_ioctl_ctliocginfo(int fd, ctl_info* info) {
  if (!info) {
    errno = EFAULT;
    return -1;
  }
  switch (kindOf(fd)) {
    case DescriptorKind::kClosed:
      return -1;  // errno as fstat left it
    case DescriptorKind::kOther:
      errno = ENOTTY;
      return -1;
    case DescriptorKind::kTunTap:
      break;
  }
  // A name that fills all 96 bytes has no terminating zero and is refused.
  const size_t nameLength = strnlen(info->ctl_name, kCtlNameSize);
  if (nameLength == kCtlNameSize) {
    errno = EINVAL;
    return -1;
  }
  const std::string_view name(info->ctl_name, nameLength);
  if (name == kUtunControlName) {
    info->ctl_id = kUtunControlId;
  } else if (name == kTunTapControlName) {
    info->ctl_id = kTunTapControlId;
  } else {
    errno = ENOENT;
    return -1;
  }
  return 0;
}
