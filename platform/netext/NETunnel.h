// One tunnel as the framework keeps it: its name, its provider and the
// interface that setTunnelNetworkSettings made. It is the provider's host.
//
// Its state is touched only on the provider queue, so it takes no lock: the
// provider may call its host from any thread, and each call hops onto the
// queue. A tunnel lives until it is torn down (failed start, stop,
// cancellation); tearing down removes the interface and lets go of the
// provider. The provider holds its tunnel weakly, so a provider that never
// completes a call keeps nothing alive.
//
// A new set of settings replaces the interface: the new one is made before
// the old one is deleted, and the old one (its rules removed at once, so no
// traffic reaches it) is deleted on the reaper queue, off the road of the
// start; the kernel takes tens of milliseconds to unregister a device.
// When no new interface takes the old one's place (settings removed, or
// new ones that fail), the old one is deleted at once and those still on
// the reaper queue are waited for, so the provider never finds an
// interface on its way out.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "netext/NEPacketTunnelProvider.h"
#include "netext/NEQueueThread.h"
#include "tun/TunInterface.h"

class NETunnel final : public NEProviderHost, public std::enable_shared_from_this<NETunnel> {
 public:
  // Called on the provider queue when the provider has cancelled the
  // tunnel, once it is torn down.
  using CancelHandler = std::function<void(const std::shared_ptr<NETunnel>& tunnel, RefPtr<NSError> error)>;

  NETunnel(std::string name, Ref<NEPacketTunnelProvider> provider, std::weak_ptr<NEQueueThread> queue,
           std::weak_ptr<NEQueueThread> reaper, CancelHandler onCancel);

  const std::string& name() const { return name_; }

  // On the provider queue only.
  // The provider while the tunnel lives; null once it is torn down.
  RefPtr<NEPacketTunnelProvider> provider() const { return provider_; }
  bool live() const { return provider_ != nullptr; }
  // Ends the tunnel: removes its interface (and waits for interfaces it
  // replaced earlier to be gone) and lets go of its provider. True when
  // this call ended a live tunnel.
  bool tearDown();

  // NEProviderHost, from any thread.
  void applyTunnelNetworkSettings(RefPtr<NEPacketTunnelNetworkSettings> settings,
                                  std::function<void(RefPtr<NSError>)> completionHandler) override;
  void cancelTunnel(RefPtr<NSError> error) override;

 private:
  RefPtr<NSError> apply(const RefPtr<NEPacketTunnelNetworkSettings>& settings);
  static bool takeDescriptorNumber(TunInterface& made, TunInterface& previous);
  void retire(std::optional<TunInterface> interface);
  // Deletes `interface` here and waits for those handed to the reaper.
  void deleteAtOnce(std::optional<TunInterface> interface);
  // Waits until the interfaces handed to the reaper are deleted.
  void awaitRetired();

  const std::string name_;
  const std::weak_ptr<NEQueueThread> queue_;
  const std::weak_ptr<NEQueueThread> reaper_;
  const CancelHandler onCancel_;

  RefPtr<NEPacketTunnelProvider> provider_;
  std::optional<TunInterface> interface_;
  // Interfaces handed to the reaper and not yet deleted; counted down there.
  static constexpr int kMaxRetiring = 2;
  const std::shared_ptr<std::atomic<int>> retiring_ = std::make_shared<std::atomic<int>>(0);
};
