#include "netext/NEFrameworkService.h"

#include <atomic>
#include <map>
#include <mutex>

#include "dispatch/DispatchLoop.h"
#include "foundation/NSLog.h"
#include "netext/NECallOnce.h"
#include "netext/NEControlServer.h"
#include "netext/NEErrors.h"
#include "netext/NEProviderRegistry.h"
#include "netext/NESystemSleepMonitor.h"
#include "netext/NETunnel.h"
#include "netext/NEWorkQueue.h"

namespace {

// Threads that call providers; each tunnel uses one at a time.
constexpr std::size_t kProviderThreads = 4;

Result<NEProviderFactory> providerFactory(const std::string& className) {
  if (!className.empty()) {
    if (auto factory = NEProviderFactoryNamed(className)) return *factory;
    return ErrnoError{ENOENT, "no provider class named \"" + className + "\" is registered"};
  }
  const std::vector<std::string> names = NERegisteredProviderClassNames();
  if (names.size() != 1) {
    return ErrnoError{ENOENT, std::to_string(names.size()) +
                                  " provider classes are registered; name the one to run in TARVO_NE_PROVIDER_CLASS"};
  }
  return *NEProviderFactoryNamed(names.front());
}

}  // namespace

class NEFrameworkService::Core final : public NEControlServer::Delegate, public std::enable_shared_from_this<Core> {
 public:
  explicit Core(NEProviderFactory factory)
      : factory_(std::move(factory)), pool_(std::make_shared<NEWorkPool>(kProviderThreads)) {}

  void attach(std::unique_ptr<NEControlServer> server) {
    std::lock_guard lock(serverLock_);
    server_ = std::move(server);
  }

  // In this order: no more requests or answers, no more tunnels, no more
  // provider calls.
  void shutdown() {
    std::unique_ptr<NEControlServer> server;
    {
      std::lock_guard lock(serverLock_);
      server = std::move(server_);
    }
    server.reset();  // joins the control thread
    std::map<std::string, std::shared_ptr<NETunnel>> tunnels;
    {
      std::lock_guard lock(tunnelsLock_);
      tunnels.swap(tunnels_);
    }
    for (auto& [name, tunnel] : tunnels) tunnel->tearDown();
    pool_->shutdown();
  }

  void controlRequest(uint64_t connection, NEControlRequest request) override {
    switch (request.kind) {
      case NEControlRequestKind::kStart:
        start(connection, std::move(request));
        break;
      case NEControlRequestKind::kStop:
        stop(connection, request);
        break;
      case NEControlRequestKind::kMessage:
        message(connection, std::move(request));
        break;
    }
  }

  void controlConnectionClosed(uint64_t connection) override {
    std::lock_guard lock(tunnelsLock_);
    for (auto& [name, tunnel] : tunnels_) tunnel->unsubscribe(connection);
  }

  // --- Sleep and wake, from NESystemSleepMonitor ---

  // Asks every live provider to sleep, on its tunnel's queue; `done` runs
  // once all of them have completed.
  void requestSleep(std::function<void()> done) {
    auto remaining = std::make_shared<std::atomic<std::size_t>>(1);  // this call's own share
    auto finishOne = [remaining, done = std::move(done)] {
      if (remaining->fetch_sub(1) == 1) done();
    };
    for (const auto& tunnel : liveTunnels()) {
      auto provider = tunnel->provider();
      if (!provider) continue;
      remaining->fetch_add(1);
      auto completion = NECallOnce<>(finishOne, "sleepWithCompletionHandler's completion handler");
      tunnel->queue()->async([provider, completion] { provider->sleepWithCompletionHandler(completion); });
    }
    finishOne();
  }

  void requestWake() {
    for (const auto& tunnel : liveTunnels()) {
      if (auto provider = tunnel->provider()) tunnel->queue()->async([provider] { provider->wake(); });
    }
  }

 private:
  std::vector<std::shared_ptr<NETunnel>> liveTunnels() {
    std::lock_guard lock(tunnelsLock_);
    std::vector<std::shared_ptr<NETunnel>> tunnels;
    for (const auto& [name, tunnel] : tunnels_) tunnels.push_back(tunnel);
    return tunnels;
  }

  void start(uint64_t connection, NEControlRequest request) {
    std::shared_ptr<NETunnel> tunnel;
    {
      std::lock_guard lock(tunnelsLock_);
      auto& slot = tunnels_[request.tunnelName];
      if (!slot) slot = makeTunnel(request.tunnelName);
      tunnel = slot;
    }
    tunnel->subscribe(connection);
    auto provider = tunnel->provider();
    if (!provider) {  // cancelled in the instant since it was looked up
      reply(connection, request.serial, NETunnelError(NETunnelErrorNotRunning, "The tunnel ended as it was started"));
      return;
    }
    auto done = NECallOnce<RefPtr<NSError>>(
        [core = weak_from_this(), tunnel, connection, serial = request.serial](RefPtr<NSError> error) {
          if (auto self = core.lock()) self->startCompleted(tunnel, connection, serial, std::move(error));
        },
        "startTunnelWithOptions's completion handler");
    tunnel->queue()->async([provider, options = std::move(request.options), done] {
      provider->startTunnelWithOptions(options, done);
    });
  }

  void startCompleted(const std::shared_ptr<NETunnel>& tunnel, uint64_t connection, int64_t serial,
                      RefPtr<NSError> error) {
    if (error) {
      forget(tunnel);
      if (tunnel->tearDown()) NSLog("NETunnel: tunnel %s did not start: %@", tunnel->name(), error);
      reply(connection, serial, std::move(error));
      return;
    }
    if (!tunnel->live()) {
      reply(connection, serial, NETunnelError(NETunnelErrorNotRunning, "The tunnel ended before its start completed"));
      return;
    }
    reply(connection, serial, nullptr);
  }

  void stop(uint64_t connection, const NEControlRequest& request) {
    std::shared_ptr<NETunnel> tunnel = take(request.tunnelName);
    auto provider = tunnel ? tunnel->provider() : nullptr;
    if (!provider) {
      reply(connection, request.serial, noSuchTunnel(request.tunnelName));
      return;
    }
    // Out of the table already, so a new start makes a new tunnel; torn
    // down once the provider has stopped.
    auto done = NECallOnce<>(
        [core = weak_from_this(), tunnel, connection, serial = request.serial] {
          tunnel->tearDown();
          if (auto self = core.lock()) self->reply(connection, serial, nullptr);
        },
        "stopTunnelWithReason's completion handler");
    tunnel->queue()->async([provider, done] { provider->stopTunnelWithReason(NEProviderStopReasonUserInitiated, done); });
  }

  void message(uint64_t connection, NEControlRequest request) {
    std::shared_ptr<NETunnel> tunnel = find(request.tunnelName);
    auto provider = tunnel ? tunnel->provider() : nullptr;
    if (!provider) {
      reply(connection, request.serial, noSuchTunnel(request.tunnelName));
      return;
    }
    auto done = NECallOnce<RefPtr<NSData>>(
        [core = weak_from_this(), connection, serial = request.serial](RefPtr<NSData> answer) {
          if (auto self = core.lock()) self->reply(connection, serial, nullptr, std::move(answer));
        },
        "handleAppMessage's completion handler");
    tunnel->queue()->async([provider, data = std::move(request.data), done] { provider->handleAppMessage(data, done); });
  }

  void cancelled(const std::shared_ptr<NETunnel>& tunnel, RefPtr<NSError> error) {
    forget(tunnel);
    auto subscribers = tunnel->tearDown();
    if (!subscribers) return;  // ended before
    NSLog("NETunnel: tunnel %s was cancelled by its provider: %@", tunnel->name(), error);
    NEControlAnswer answer;
    answer.kind = NEControlAnswerKind::kCancelled;
    answer.tunnelName = tunnel->name();
    answer.error = std::move(error);
    const std::vector<uint8_t> frame = NEEncodeControlAnswer(answer);
    for (uint64_t connection : *subscribers) send(connection, frame);
  }

  std::shared_ptr<NETunnel> makeTunnel(const std::string& name) {
    auto queue = std::make_shared<NESerialQueue>(pool_);
    auto onCancel = [core = weak_from_this()](const std::shared_ptr<NETunnel>& tunnel, RefPtr<NSError> error) {
      if (auto self = core.lock()) {
        self->cancelled(tunnel, std::move(error));
      } else {
        tunnel->tearDown();
      }
    };
    auto tunnel = std::make_shared<NETunnel>(name, factory_(), std::move(queue), std::move(onCancel));
    tunnel->provider()->attachHost(tunnel);
    return tunnel;
  }

  std::shared_ptr<NETunnel> find(const std::string& name) {
    std::lock_guard lock(tunnelsLock_);
    auto found = tunnels_.find(name);
    return found == tunnels_.end() ? nullptr : found->second;
  }

  std::shared_ptr<NETunnel> take(const std::string& name) {
    std::lock_guard lock(tunnelsLock_);
    auto found = tunnels_.find(name);
    if (found == tunnels_.end()) return nullptr;
    auto tunnel = std::move(found->second);
    tunnels_.erase(found);
    return tunnel;
  }

  // Removes the tunnel from the table unless a newer tunnel took its name.
  void forget(const std::shared_ptr<NETunnel>& tunnel) {
    std::lock_guard lock(tunnelsLock_);
    auto found = tunnels_.find(tunnel->name());
    if (found != tunnels_.end() && found->second == tunnel) tunnels_.erase(found);
  }

  static Ref<NSError> noSuchTunnel(const std::string& name) {
    return NETunnelError(NETunnelErrorNoSuchTunnel, "No tunnel named \"" + name + "\" is running");
  }

  void reply(uint64_t connection, int64_t serial, RefPtr<NSError> error, RefPtr<NSData> data = nullptr) {
    NEControlAnswer answer;
    answer.serial = serial;
    answer.error = std::move(error);
    answer.data = std::move(data);
    send(connection, NEEncodeControlAnswer(answer));
  }

  void send(uint64_t connection, const std::vector<uint8_t>& frame) {
    std::lock_guard lock(serverLock_);
    if (server_) server_->send(connection, frame);
  }

  const NEProviderFactory factory_;
  const std::shared_ptr<NEWorkPool> pool_;

  std::mutex serverLock_;  // taken before the server's own lock, never after
  std::unique_ptr<NEControlServer> server_;

  std::mutex tunnelsLock_;
  std::map<std::string, std::shared_ptr<NETunnel>> tunnels_;
};

Result<std::unique_ptr<NEFrameworkService>> NEFrameworkService::start(const NEServiceConfig& config) {
  auto factory = providerFactory(config.providerClassName);
  if (!factory) return factory.error();
  auto core = std::make_shared<Core>(std::move(factory.value()));
  auto server = NEControlServer::start(config, *core);
  if (!server) {
    core->shutdown();
    return server.error();
  }
  std::string socketPath = server.value()->socketPath();
  core->attach(std::move(server.value()));
  auto service = std::make_unique<NEFrameworkService>(Key(), std::move(core));
  service->socketPath_ = std::move(socketPath);
  service->startSleepMonitor();
  return service;
}

// Sleep and wake reach the providers from the main loop, for as long as the
// service runs.
void NEFrameworkService::startSleepMonitor() {
  std::weak_ptr<Core> core = core_;
  NESystemSleepMonitor::Handlers handlers{
      .sleep =
          [core](std::function<void()> done) {
            if (auto running = core.lock()) {
              running->requestSleep(std::move(done));
            } else {
              done();
            }
          },
      .wake =
          [core] {
            if (auto running = core.lock()) running->requestWake();
          },
  };
  auto monitor = NESystemSleepMonitor::start(DispatchLoop::main(), std::move(handlers));
  if (!monitor) {
    NSLog("NETunnel: sleep and wake are not delivered to tunnel providers: %s", monitor.error().message());
    return;
  }
  sleepMonitor_ = std::move(monitor.value());
}

NEFrameworkService::NEFrameworkService(Key, std::shared_ptr<Core> core) : core_(std::move(core)) {}

NEFrameworkService::~NEFrameworkService() {
  sleepMonitor_.reset();
  core_->shutdown();
}
