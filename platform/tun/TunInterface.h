// A configured TUN interface: opened on /dev/net/tun, named utunN (the
// first free N), given its MTU and addresses over rtnetlink, brought up,
// and then given its routes (see TunPolicyRouting.h) and DNS.
//
// Letting go of it removes the interface: its routing rules first, then
// the link itself (deleted, so that a stopped tunnel carries nothing even
// while another process still holds a descriptor of the device), then the
// descriptor.
#pragma once

#include <string>
#include <utility>

#include "base/Result.h"
#include "base/UniqueFd.h"
#include "tun/TunConfig.h"
#include "tun/TunPolicyRouting.h"

enum class TunDnsState {
  none,        // the config asks for no DNS
  applied,     // handed to systemd-resolved
  notApplied,  // asked for but not applied; dnsNotAppliedReason says why
};

// Deletes the link with this index when it goes away.
class TunLinkDeletion {
 public:
  TunLinkDeletion() = default;
  explicit TunLinkDeletion(int ifindex) : ifindex_(ifindex) {}
  TunLinkDeletion(TunLinkDeletion&& other) noexcept : ifindex_(std::exchange(other.ifindex_, 0)) {}
  TunLinkDeletion& operator=(TunLinkDeletion&& other) noexcept;
  TunLinkDeletion(const TunLinkDeletion&) = delete;
  TunLinkDeletion& operator=(const TunLinkDeletion&) = delete;
  ~TunLinkDeletion() { deleteNow(); }

 private:
  void deleteNow();
  int ifindex_ = 0;
};

struct TunInterface {
  UniqueFd fd;       // the TUN descriptor, close-on-exec
  std::string name;  // "utun0"
  int index = 0;     // the kernel's interface index
  TunDnsState dns = TunDnsState::none;
  std::string dnsNotAppliedReason;  // "systemd-resolved is not running"
  TunLinkDeletion link;             // after fd, so the link goes before fd closes
  TunPolicyRouting routing;         // last, so it is undone before the link goes
};

// Creates and configures the interface; on any failure nothing is left
// behind and the error says which step failed. DNS that cannot be applied
// is no failure: the result says so.
Result<TunInterface> createTunInterface(const TunConfig& config);
