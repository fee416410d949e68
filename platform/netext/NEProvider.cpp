#include "netext/NEProvider.h"

#include <sys/resource.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>

#include "foundation/NSLog.h"
#include "netext/NEFrameworkService.h"

namespace {

// A helper serves many clients and keeps descriptors for its tunnel; the
// hard limit is what the system allows it, the soft one only a default.
void raiseDescriptorLimit() {
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur >= limit.rlim_max) return;
  limit.rlim_cur = limit.rlim_max;
  if (setrlimit(RLIMIT_NOFILE, &limit) != 0) {
    NSLog("NETunnel: cannot raise the open-file limit to %llu: %s", static_cast<unsigned long long>(limit.rlim_max),
          std::strerror(errno));
  }
}

}  // namespace

void NEProvider::startSystemExtensionMode() {
  static std::once_flag started;
  std::call_once(started, [] {
    raiseDescriptorLimit();
    const NEServiceConfig config = NEServiceConfig::fromEnvironment();
    auto running = NEFrameworkService::start(config);
    if (!running) {
      NSLog("NETunnel: cannot serve the control socket %s: %s", config.socketPath, running.error().message());
      std::exit(EXIT_FAILURE);
    }
    // Kept for the rest of the process and never destroyed.
    NEFrameworkService::setSystemExtensionService(std::move(running.value()));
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
