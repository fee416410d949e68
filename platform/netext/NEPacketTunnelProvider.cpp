/*
 * Default and forwarding operations of the packet-tunnel provider. The provider's own calls reach
 * the framework through a weakly held host. They do nothing, or fail with NETunnelErrorNotRunning,
 * once that host is gone or if it was never attached.
 */
#include "netext/NEPacketTunnelProvider.h"

#include "netext/NEErrors.h"

void NEPacketTunnelProvider::handleAppMessage(RefPtr<NSData> /*messageData*/, DataHandler completionHandler) {
  if (completionHandler) completionHandler(nullptr);
}

void NEPacketTunnelProvider::setTunnelNetworkSettings(RefPtr<NEPacketTunnelNetworkSettings> settings,
                                                      ErrorHandler completionHandler) {
  if (auto running = host()) {
    running->applyTunnelNetworkSettings(std::move(settings), std::move(completionHandler));
  } else if (completionHandler) {
    completionHandler(NETunnelError(NETunnelErrorNotRunning, "The provider is not running under the tunnel framework"));
  }
}

void NEPacketTunnelProvider::cancelTunnelWithError(RefPtr<NSError> error) {
  if (auto running = host()) running->cancelTunnel(std::move(error));
}

void NEPacketTunnelProvider::attachHost(const std::shared_ptr<NEProviderHost>& host) {
  host_ = host;
}

// Empty when attachHost was never called or when the framework has released its host.
std::shared_ptr<NEProviderHost> NEPacketTunnelProvider::host() const {
  return host_.lock();
}
