// The tunnel framework as a service: the control socket, the tunnels and
// their providers, and the threads that call them. NEProvider's
// startSystemExtensionMode runs one for the life of the process; tests run
// their own on a socket path of their choosing.
//
// Life of a tunnel: a start for a name that is not running creates a
// provider of the configured class and calls its startTunnelWithOptions; a
// start for a running name goes to the same provider. The tunnel is torn
// down (interface descriptor closed, provider let go) when a start completes
// with an error, when a stop has been completed by the provider, or when
// the provider cancels the tunnel. A client's disconnect ends nothing.
//
// While the service runs, the system's sleep and wake reach every live
// provider (sleepWithCompletionHandler, wake) on its tunnel's queue; see
// NESystemSleepMonitor.
#pragma once

#include <memory>
#include <string>

#include "base/Result.h"
#include "netext/NEServiceConfig.h"

class NESystemSleepMonitor;

class NEFrameworkService {
 public:
  // Fails when no provider class answers to the configured name (or, with
  // none configured, when not exactly one class is registered), or when the
  // control socket cannot be served.
  static Result<std::unique_ptr<NEFrameworkService>> start(const NEServiceConfig& config);
  // Stops serving, tears every tunnel down, and waits for the provider calls
  // already under way.
  ~NEFrameworkService();
  NEFrameworkService(const NEFrameworkService&) = delete;
  NEFrameworkService& operator=(const NEFrameworkService&) = delete;

  const std::string& socketPath() const { return socketPath_; }

  class Core;

 private:
  struct Key {
    explicit Key() = default;
  };

 public:
  NEFrameworkService(Key, std::shared_ptr<Core> core);

 private:
  void startSleepMonitor();

  std::shared_ptr<Core> core_;
  std::string socketPath_;
  std::unique_ptr<NESystemSleepMonitor> sleepMonitor_;
};
