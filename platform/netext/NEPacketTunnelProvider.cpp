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

void NEPacketTunnelProvider::attachHost(std::shared_ptr<NEProviderHost> host) {
  std::lock_guard lock(hostLock_);
  host_ = std::move(host);
}

std::shared_ptr<NEProviderHost> NEPacketTunnelProvider::host() const {
  std::lock_guard lock(hostLock_);
  return host_;
}
