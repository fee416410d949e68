#include "netext/NEProvider.h"

#include <cstdlib>
#include <memory>
#include <mutex>

#include "foundation/NSLog.h"
#include "netext/NEFrameworkService.h"

void NEProvider::startSystemExtensionMode() {
  // The service runs for the rest of the process; it is ended (joined and
  // its socket removed) only if the process returns from main or calls exit.
  static std::once_flag started;
  static std::unique_ptr<NEFrameworkService> service;
  std::call_once(started, [] {
    const NEServiceConfig config = NEServiceConfig::fromEnvironment();
    auto running = NEFrameworkService::start(config);
    if (!running) {
      NSLog("NETunnel: cannot serve the control socket %s: %s", config.socketPath, running.error().message());
      std::exit(EXIT_FAILURE);
    }
    service = std::move(running.value());
    if (config.group) {
      NSLog("NETunnel: serving %s for root and group %u", config.socketPath, static_cast<unsigned>(*config.group));
    } else {
      NSLog("NETunnel: serving %s for root only (the configured group does not exist)", config.socketPath);
    }
  });
}

void NEProvider::sleepWithCompletionHandler(std::function<void()> completionHandler) {
  if (completionHandler) completionHandler();
}

void NEProvider::wake() {}
