// What a packet-tunnel provider asks of the framework that runs it. The
// framework gives each provider one host when it creates it; the provider's
// inherited operations (setTunnelNetworkSettings, cancelTunnelWithError)
// forward to it.
#pragma once

#include <functional>

#include "foundation/NSError.h"
#include "foundation/Ref.h"

class NEPacketTunnelNetworkSettings;

class NEProviderHost {
 public:
  virtual ~NEProviderHost() = default;

  // Applies the settings to the tunnel's interface (null settings remove
  // it) and calls the completion once, on a framework thread.
  virtual void applyTunnelNetworkSettings(RefPtr<NEPacketTunnelNetworkSettings> settings,
                                          std::function<void(RefPtr<NSError>)> completionHandler) = 0;
  // Tears the tunnel down and tells its clients why.
  virtual void cancelTunnel(RefPtr<NSError> error) = 0;
};
