// One tunnel as the framework keeps it: its name, its provider, the serial
// queue its provider is called on, the interface that setTunnelNetworkSettings
// made, and the connections to tell when the provider cancels it. It is the
// provider's host. A tunnel lives until it is torn down (failed start, stop,
// cancellation); tearing down closes the interface's descriptor and lets go
// of the provider, which also ends the provider's hold on the tunnel.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>

#include "netext/NEPacketTunnelProvider.h"
#include "netext/NEWorkQueue.h"
#include "tun/TunInterface.h"

class NETunnel final : public NEProviderHost, public std::enable_shared_from_this<NETunnel> {
 public:
  // Called, on the provider's thread, when the provider cancels the tunnel.
  using CancelHandler = std::function<void(const std::shared_ptr<NETunnel>& tunnel, RefPtr<NSError> error)>;

  NETunnel(std::string name, Ref<NEPacketTunnelProvider> provider, std::shared_ptr<NESerialQueue> queue,
           CancelHandler onCancel);

  const std::string& name() const { return name_; }
  const std::shared_ptr<NESerialQueue>& queue() const { return queue_; }
  // The provider while the tunnel lives; null once it is torn down.
  RefPtr<NEPacketTunnelProvider> provider() const;
  bool live() const;
  // The interface's name while one exists.
  std::optional<std::string> interfaceName() const;

  // Ends the tunnel: closes its interface and lets go of its provider.
  // Returns the connections that started it when this call ended a live
  // tunnel; nothing when it had ended before.
  std::optional<std::set<uint64_t>> tearDown();

  void subscribe(uint64_t connection);
  void unsubscribe(uint64_t connection);

  // NEProviderHost
  void applyTunnelNetworkSettings(RefPtr<NEPacketTunnelNetworkSettings> settings,
                                  std::function<void(RefPtr<NSError>)> completionHandler) override;
  void cancelTunnel(RefPtr<NSError> error) override;

 private:
  RefPtr<NSError> apply(const RefPtr<NEPacketTunnelNetworkSettings>& settings);

  const std::string name_;
  const std::shared_ptr<NESerialQueue> queue_;
  const CancelHandler onCancel_;

  mutable std::mutex lock_;
  RefPtr<NEPacketTunnelProvider> provider_;
  std::optional<TunInterface> interface_;
  std::set<uint64_t> subscribers_;
};
