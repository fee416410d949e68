// The tunnel framework as a service: the control socket, the tunnel and its
// provider. NEProvider's startSystemExtensionMode runs one for the life of
// the process on the main loop; tests run their own on a loop and socket
// path of their choosing.
//
// Threads: the control socket is served from the loop, which also keeps the
// framework's table of the tunnel; every provider call runs on one serial
// provider queue, and whatever a provider calls back (completion handlers,
// cancellation) hops onto that queue and then back to the loop, so neither
// side takes a lock.
//
// One tunnel per helper: a start for a name that is not running creates a
// provider of the configured class and calls its startTunnelWithOptions; a
// start for the running name goes to the same provider; a start for another
// name, while a tunnel runs or stops, is refused (NETunnelErrorBusy). Only
// the user that started the tunnel, or root, may start it again or stop it.
// A start may name (option "pid") only a process of the requesting user,
// unless root asks. The tunnel is torn down (interface deleted, provider let
// go of) when a start completes with an error, when a stop has been
// completed by the provider, or when the provider cancels the tunnel. A
// client's disconnect ends nothing.
//
// While the service runs, the system's sleep and wake (NESystemSleepMonitor,
// on the service's loop) reach the live provider through requestSleep and
// requestWake.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "base/Result.h"
#include "dispatch/DispatchLoop.h"
#include "netext/NEServiceConfig.h"

class NESystemSleepMonitor;

class NEFrameworkService {
 public:
  // Removes policy rules and routes that an earlier run left behind, then
  // listens on the control socket and serves it from `loop`, and follows
  // the system's sleep and wake there (NESystemSleepMonitor). Fails when no
  // provider class answers to the configured name (or, with none
  // configured, when not exactly one class is registered), or when the
  // control socket cannot be served.
  static Result<std::unique_ptr<NEFrameworkService>> start(const NEServiceConfig& config,
                                                           DispatchLoop& loop = DispatchLoop::main());
  // Stops serving, tears the tunnel down, and waits for the provider calls
  // already under way. The loop must be running, or not at all.
  ~NEFrameworkService();
  NEFrameworkService(const NEFrameworkService&) = delete;
  NEFrameworkService& operator=(const NEFrameworkService&) = delete;

  const std::string& socketPath() const { return socketPath_; }

  // For the system's sleep and wake, from any thread. requestSleep asks the
  // live provider (if any) to sleep, on the provider queue, and calls `done`
  // once its completion handler has been called (or let go of); with no
  // live provider `done` is called at once. requestWake calls the live
  // provider's wake on the provider queue.
  void requestSleep(std::function<void()> done);
  void requestWake();

  class Core;

 private:
  struct Key {
    explicit Key() = default;
  };

 public:
  NEFrameworkService(Key, std::shared_ptr<Core> core);

 private:
  friend class NEProvider;
  // Keeps the service NEProvider::startSystemExtensionMode runs for the rest
  // of the process.
  static void setSystemExtensionService(std::unique_ptr<NEFrameworkService> service);
  void startSleepMonitor(DispatchLoop& loop);

  std::shared_ptr<Core> core_;
  std::string socketPath_;
  std::unique_ptr<NESystemSleepMonitor> sleepMonitor_;
};
