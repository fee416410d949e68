#include "tun/TunInterface.h"

#include <fcntl.h>
#include <linux/if_tun.h>
#include <net/if.h>
#include <sys/ioctl.h>

#include <cstring>

#include "tun/ResolvedDns.h"
#include "tun/RtnetlinkMessages.h"
#include "tun/RtnetlinkSocket.h"
#include "tun/TunCleanup.h"

namespace {

// Opens a new TUN device; the kernel gives it the first free utunN name.
Status openTunDevice(TunInterface& tun) {
  tun.fd.reset(open("/dev/net/tun", O_RDWR | O_CLOEXEC));
  if (!tun.fd) return ErrnoError::fromErrno("open /dev/net/tun");
  ifreq request{};
  request.ifr_flags = IFF_TUN | IFF_NO_PI;
  std::strncpy(request.ifr_name, "utun%d", IFNAMSIZ - 1);
  if (ioctl(tun.fd.get(), TUNSETIFF, &request) != 0) return ErrnoError::fromErrno("create utun interface");
  tun.name = request.ifr_name;
  tun.index = static_cast<int>(if_nametoindex(tun.name.c_str()));
  if (tun.index == 0) return ErrnoError::fromErrno("index of " + tun.name);
  tun.link = TunLinkDeletion(tun.index);
  return Ok{};
}

}  // namespace

TunLinkDeletion& TunLinkDeletion::operator=(TunLinkDeletion&& other) noexcept {
  if (this != &other) {
    deleteNow();
    ifindex_ = std::exchange(other.ifindex_, 0);
  }
  return *this;
}

// Best effort: when the link cannot be deleted, closing the last descriptor
// of the device still removes it.
void TunLinkDeletion::deleteNow() {
  if (ifindex_ == 0) return;
  if (auto socket = RtnetlinkSocket::open()) [[maybe_unused]] Status deleted = deleteTunLink(*socket, ifindex_);
  ifindex_ = 0;
}

namespace {

bool asksForDns(const TunConfig& config) {
  return !config.dnsServers.empty() || !config.searchDomains.empty() || !config.matchDomains.empty();
}

}  // namespace

Result<TunInterface> createTunInterface(const TunConfig& config) {
  // Every early return lets `tun` go: its rules go first, then the
  // descriptor, and the interface with its addresses and routes goes with it.
  TunInterface tun;
  if (auto opened = openTunDevice(tun); !opened) return opened.error();

  auto socket = RtnetlinkSocket::open();
  if (!socket) return socket.error();
  if (config.mtu) {
    if (auto set = socket->request(buildSetLinkMtu(tun.index, *config.mtu),
                                   "set MTU " + std::to_string(*config.mtu) + " on " + tun.name);
        !set) {
      return set.error();
    }
  }
  for (const TunPrefix& address : config.addresses) {
    if (auto added = socket->request(buildAddAddress(tun.index, address),
                                     "add address " + describePrefix(address) + " to " + tun.name);
        !added) {
      return added.error();
    }
  }
  if (auto up = socket->request(buildSetLinkUp(tun.index), "bring " + tun.name + " up"); !up) return up.error();
  if (auto routed = tun.routing.apply(std::move(socket).value(), config.includedRoutes, config.excludedRoutes,
                                      tun.index, tun.name);
      !routed) {
    return routed.error();
  }

  if (asksForDns(config)) {
    Status dns = applyLinkDns(tun.index, config);
    tun.dns = dns ? TunDnsState::applied : TunDnsState::notApplied;
    if (!dns) tun.dnsNotAppliedReason = dns.error().message();
  }
  return tun;
}
