/*
 * Runs the one-tunnel control service. Core receives decoded control requests on the loop, keeps
 * the single live tunnel in current_, and sends every provider call to the serial queue_. Provider
 * callbacks are wrapped in NECallOnce, post teardown work onto queue_, and then hop back to the
 * loop, where the answer is encoded and sent through the control server. Most posted lambdas hold
 * only a weak_ptr to Core, so work that runs after shutdown finds no Core and does nothing.
 * NEFrameworkService::start picks the provider factory, clears stale routing, attaches the server
 * before serving it, and then starts the sleep monitor; the destructor stops the monitor before
 * shutting Core down.
 */
#include "netext/NEFrameworkService.h"

#include <sys/resource.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <sstream>

#include "base/NoDestructor.h"
#include "foundation/NSLog.h"
#include "foundation/NSNumber.h"
#include "netext/NECallOnce.h"
#include "netext/NEControlServer.h"
#include "netext/NEErrors.h"
#include "netext/NEProviderRegistry.h"
#include "netext/NEQueueThread.h"
#include "netext/NESystemSleepMonitor.h"
#include "netext/NETunnel.h"
#include "tun/TunCleanup.h"

namespace {

// Descriptors a start needs to stay free: the interface, netlink sockets,
// the provider's handover and checks.
constexpr std::size_t kStartDescriptorReserve = 32;

// With a name, only that registered class is used. With none, a class is chosen only when exactly
// one is registered: zero or two registered classes give ENOENT with that count in the message.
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
  // The dereference relies on the name just listed being registered.
  return *NEProviderFactoryNamed(names.front());
}

// Rules and routes of tunnels of an earlier run of this program (one that
// was killed) would still steer traffic into tables nobody serves.
void removeStaleRouting() {
  // Failing to open the socket or to clean up is only logged; the service still starts.
  auto socket = RtnetlinkSocket::open();
  if (!socket) {
    NSLog("NETunnel: cannot look for rules left by an earlier run: %s", socket.error().message());
    return;
  }
  auto removed = removeStaleTunRouting(*socket);
  if (!removed) {
    NSLog("NETunnel: cannot remove rules left by an earlier run: %s", removed.error().message());
  } else if (removed->rules + removed->routes > 0) {
    NSLog("NETunnel: removed %zu policy rules and %zu routes that an earlier run left behind", removed->rules,
          removed->routes);
  }
}

// The "pid" option read as the provider reads it, so that the process
// checked here is the one the provider is given.
int32_t namedProcess(const RefPtr<NSDictionary>& options) {
  // Without options the result is 0, which refusal skips because it checks only pid > 0.
  return options ? NSIntValueOf(options->objectForKey("pid")) : 0;
}

// The real and effective user of a process; nothing when it does not exist.
std::optional<std::pair<uid_t, uid_t>> processUsers(pid_t pid) {
  // A process that does not exist leaves the stream failed, so the loop never runs and nothing is
  // returned. A Uid line that does not parse as two numbers is passed over.
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);) {
    if (!line.starts_with("Uid:")) continue;
    std::istringstream fields(line.substr(4));
    uid_t real = 0, effective = 0;
    if (fields >> real >> effective) return std::pair{real, effective};
  }
  return std::nullopt;
}

// The soft limit and the count of open descriptors; a limit of 0 means it could not be read.
struct DescriptorUse {
  std::size_t open = 0;
  std::size_t limit = 0;
};

DescriptorUse descriptorUse() {
  DescriptorUse use;
  rlimit limit{};
  // If getrlimit fails, limit stays 0 and refusal skips the descriptor check.
  if (getrlimit(RLIMIT_NOFILE, &limit) == 0) use.limit = static_cast<std::size_t>(limit.rlim_cur);
  std::error_code error;
  // Counting stops at the first error, so the count can come out low. The iterator's own open
  // directory is among the entries listed.
  for (std::filesystem::directory_iterator entry("/proc/self/fd", error), end; !error && entry != end;
       entry.increment(error)) {
    ++use.open;
  }
  return use;
}

// Used as the fallback answer when a NECallOnce wrapper is let go of without being called.
Ref<NSError> notCompleted(const char* handler) {
  return NETunnelError(NETunnelErrorNotCompleted,
                       std::string("The provider let go of ") + handler + " without calling it");
}

}  // namespace

class NEFrameworkService::Core final : public NEControlServer::Delegate, public std::enable_shared_from_this<Core> {
 public:
  // queue_ runs provider calls one at a time; reaper_ is handed to each tunnel that is made.
  Core(NEProviderFactory factory, DispatchLoop& loop)
      : factory_(std::move(factory)),
        loop_(loop),
        queue_(std::make_shared<NEQueueThread>()),
        reaper_(std::make_shared<NEQueueThread>()) {}

  // Before serving: answers can be sent from the first request on.
  void attach(std::shared_ptr<NEControlServer> server) { server_ = std::move(server); }

  // In this order: no more requests or answers, no more tunnel, no more
  // provider calls.
  void shutdown() {
    // The tunnel is taken out of current_ on the loop and then torn down on the queue, so teardown
    // runs after provider calls already queued. Once server_ is reset, send drops any late
    // answers.
    std::shared_ptr<NETunnel> tunnel;
    loop_.sync([&] {
      server_.reset();
      if (current_) tunnel = current_->tunnel;
      current_.reset();
    });
    if (tunnel) queue_->sync([&] { tunnel->tearDown(); });
    queue_->shutdown();
    reaper_->shutdown();
  }

  void controlRequest(uint64_t connection, const NEControlPeer& peer, NEControlRequest request) override {
    switch (request.kind) {
      case NEControlRequestKind::kStart:
        start(connection, peer, std::move(request));
        break;
      case NEControlRequestKind::kStop:
        stop(connection, peer, request);
        break;
      case NEControlRequestKind::kMessage:
        message(connection, std::move(request));
        break;
    }
  }

  // A closed connection only stops getting cancellation notices; the tunnel keeps running.
  void controlConnectionClosed(uint64_t connection) override {
    if (current_) current_->subscribers.erase(connection);
  }

  void requestSleep(std::function<void()> done) {
    // If every copy is let go of uncalled, the fallback still calls done, so a dropped handler
    // does not leave the sleep request unanswered.
    auto handler = NECallOnce<>(std::move(done), "the sleep request's completion", [](const auto& h) { h(); });
    loop_.async([core = weak_from_this(), handler] {
      auto self = core.lock();
      // With no Core or no live tunnel, the request is answered at once.
      if (!self || !self->current_) return handler();
      // The tunnel is captured on the loop, so the queue step uses it even if current_ changes in
      // the meantime.
      self->queue_->async([tunnel = self->current_->tunnel, handler] {
        auto provider = tunnel->provider();
        if (!provider) return handler();
        // The inner wrapper guards the provider's copy; if the provider drops it, the outer
        // handler is still called.
        provider->sleepWithCompletionHandler(
            NECallOnce<>(handler, "sleepWithCompletionHandler's completion handler", [](const auto& h) { h(); }));
      });
    });
  }

  void requestWake() {
    loop_.async([core = weak_from_this()] {
      auto self = core.lock();
      if (!self || !self->current_) return;
      self->queue_->async([tunnel = self->current_->tunnel] {
        if (auto provider = tunnel->provider()) provider->wake();
      });
    });
  }

 private:
  // The live tunnel, as the loop knows it. Touched on the loop only.
  struct Current {
    // owner is the uid of the peer whose start created the tunnel. stopping is set by stop and
    // makes later starts, stops and messages fail.
    std::shared_ptr<NETunnel> tunnel;
    uid_t owner = 0;
    std::set<uint64_t> subscribers;  // connections to tell of a cancellation
    bool stopping = false;
  };

  // Compares tunnel pointers, so a callback from an earlier tunnel with the same name never
  // touches a newer one.
  bool isCurrent(const std::shared_ptr<NETunnel>& tunnel) const { return current_ && current_->tunnel == tunnel; }

  static bool mayControl(const NEControlPeer& peer, uid_t owner) { return peer.uid == 0 || peer.uid == owner; }

  // Returns the first reason to refuse, in this order: another name running, stopping, not the
  // owner, a named process of another user, too few descriptors; null lets the start go ahead.
  // Example: with a limit of 1024, 995 open gives 995 + 32 = 1027 > 1024 and is refused, while 992
  // open gives exactly 1024 and passes.
  RefPtr<NSError> refusal(const NEControlPeer& peer, const NEControlRequest& request) const {
    if (current_ && current_->tunnel->name() != request.tunnelName) {
      return NETunnelError(NETunnelErrorBusy, "Tunnel \"" + current_->tunnel->name() +
                                                  "\" is running; this helper runs one tunnel at a time");
    }
    if (current_ && current_->stopping) {
      return NETunnelError(NETunnelErrorBusy, "Tunnel \"" + request.tunnelName + "\" is stopping");
    }
    if (current_ && !mayControl(peer, current_->owner)) {
      return NETunnelError(NETunnelErrorNotPermitted, "Only the user that started tunnel \"" + request.tunnelName +
                                                          "\", or root, may start it again");
    }
    const int32_t pid = namedProcess(request.options);
    if (peer.uid != 0 && pid > 0) {
      auto users = processUsers(pid);
      // Both the real and the effective uid must be the peer's; a process that no longer exists
      // passes this check.
      if (users && (users->first != peer.uid || users->second != peer.uid)) {
        return NETunnelError(NETunnelErrorNotPermitted,
                             "A start may name only a process of the requesting user; process " + std::to_string(pid) +
                                 " belongs to another user");
      }
    }
    const DescriptorUse use = descriptorUse();
    if (use.limit != 0 && use.open + kStartDescriptorReserve > use.limit) {
      return NETunnelError(NETunnelErrorOutOfDescriptors, "The tunnel framework is out of file descriptors (" +
                                                              std::to_string(use.open) + " of " +
                                                              std::to_string(use.limit) + " in use)");
    }
    return nullptr;
  }

  // `secondTry`: the start found the tunnel it was routed to already ended.
  void start(uint64_t connection, const NEControlPeer& peer, NEControlRequest request, bool secondTry = false) {
    if (RefPtr<NSError> refused = refusal(peer, request)) {
      NSLog("NETunnel: refused a start of tunnel %s for user %u: %@", request.tunnelName,
            static_cast<unsigned>(peer.uid), refused);
      reply(connection, request.serial, std::move(refused));
      return;
    }
    // The first start creates the tunnel and records the peer as its owner. A later start of the
    // same name reuses the tunnel and leaves the owner unchanged.
    if (!current_) current_ = Current{makeTunnel(request.tunnelName), peer.uid, {}, false};
    // Every starting connection subscribes to cancellation; a set keeps repeated starts on one
    // connection to a single entry.
    current_->subscribers.insert(connection);
    auto tunnel = current_->tunnel;
    // Even when the tunnel is already running, each start reaches the provider's
    // startTunnelWithOptions.
    queue_->async([core = weak_from_this(), tunnel, connection, peer, request = std::move(request), secondTry] {
      if (auto provider = tunnel->provider()) {
        return provider->startTunnelWithOptions(request.options,
                                                startCompletion(core, tunnel, connection, request.serial));
      }
      // The provider ended the tunnel after this start was routed to it. The
      // loop hears of that ending before it hears of this, so a second try
      // finds the name free and starts a new tunnel.
      auto self = core.lock();
      // When Core is gone, startCompletion finds no Core and nothing is sent.
      if (!self || secondTry) {
        return startCompletion(core, tunnel, connection, request.serial)(
            NETunnelError(NETunnelErrorNotRunning, "The tunnel ended as it was started"));
      }
      // The retry passes secondTry, so at most one more attempt is made.
      self->loop_.async([core, connection, peer, request] {
        if (auto self = core.lock()) self->start(connection, peer, request, true);
      });
    });
  }

  // The start's completion handler, as the provider gets it.
  static std::function<void(RefPtr<NSError>)> startCompletion(const std::weak_ptr<Core>& core,
                                                              const std::shared_ptr<NETunnel>& tunnel,
                                                              uint64_t connection, int64_t serial) {
    // A dropped handler answers with NETunnelErrorNotCompleted, which tears the tunnel down like
    // any other start error.
    return NECallOnce<RefPtr<NSError>>(
        [core, tunnel, connection, serial](RefPtr<NSError> error) {
          if (auto self = core.lock()) self->startCompleted(tunnel, connection, serial, std::move(error));
        },
        "startTunnelWithOptions's completion handler",
        [](const auto& handler) { handler(notCompleted("the start's completion handler")); });
  }

  // From any thread: on the queue, a failed start tears the tunnel down;
  // then the loop answers.
  void startCompleted(const std::shared_ptr<NETunnel>& tunnel, uint64_t connection, int64_t serial,
                      RefPtr<NSError> error) {
    queue_->async([core = weak_from_this(), tunnel, connection, serial, error = std::move(error)] {
      // The log line is written only when tearDown returns true.
      if (error && tunnel->tearDown()) NSLog("NETunnel: tunnel %s did not start: %@", tunnel->name(), error);
      // live is read on the queue after any teardown, in order with the provider's calls.
      const bool live = tunnel->live();
      auto self = core.lock();
      if (!self) return;
      self->loop_.async([core, tunnel, connection, serial, error, live] {
        auto self = core.lock();
        if (!self) return;
        if (error) {
          // A failed start frees the name only if this tunnel is still the current one.
          if (self->isCurrent(tunnel)) self->current_.reset();
          self->reply(connection, serial, error);
        } else if (!self->isCurrent(tunnel) || !live) {
          self->reply(connection, serial,
                      NETunnelError(NETunnelErrorNotRunning, "The tunnel ended before its start completed"));
        } else {
          self->reply(connection, serial, nullptr);
        }
      });
    });
  }

  void stop(uint64_t connection, const NEControlPeer& peer, const NEControlRequest& request) {
    // A tunnel that is already stopping counts as absent, so a second stop gets
    // NETunnelErrorNoSuchTunnel.
    if (!current_ || current_->tunnel->name() != request.tunnelName || current_->stopping) {
      reply(connection, request.serial, noSuchTunnel(request.tunnelName));
      return;
    }
    if (!mayControl(peer, current_->owner)) {
      reply(connection, request.serial,
            NETunnelError(NETunnelErrorNotPermitted,
                          "Only the user that started tunnel \"" + request.tunnelName + "\", or root, may stop it"));
      return;
    }
    // Set before the provider is called, so requests that arrive during the stop are refused.
    current_->stopping = true;
    auto tunnel = current_->tunnel;
    // Once called, the tunnel is torn down on the queue, then current_ is cleared and the stop
    // answered on the loop; a dropped handler acts as if it had been called.
    auto done = NECallOnce<>(
        [core = weak_from_this(), tunnel, connection, serial = request.serial] {
          auto self = core.lock();
          if (!self) return;
          self->queue_->async([core, tunnel, connection, serial] {
            tunnel->tearDown();
            if (auto self = core.lock()) {
              self->loop_.async([core, tunnel, connection, serial] {
                auto self = core.lock();
                if (!self) return;
                if (self->isCurrent(tunnel)) self->current_.reset();
                self->reply(connection, serial, nullptr);
              });
            }
          });
        },
        "stopTunnelWithReason's completion handler", [](const auto& handler) { handler(); });
    queue_->async([tunnel, done] {
      auto provider = tunnel->provider();
      // With no provider left, the stop completes at once.
      if (!provider) return done();
      provider->stopTunnelWithReason(NEProviderStopReasonUserInitiated, done);
    });
  }

  void message(uint64_t connection, NEControlRequest request) {
    if (!current_ || current_->tunnel->name() != request.tunnelName || current_->stopping) {
      reply(connection, request.serial, noSuchTunnel(request.tunnelName));
      return;
    }
    // Moves the answer from whatever thread the provider uses onto the loop before replying.
    auto answerClient = [core = weak_from_this(), connection, serial = request.serial](RefPtr<NSError> error,
                                                                                       RefPtr<NSData> answer) {
      auto self = core.lock();
      if (!self) return;
      self->loop_.async([core, connection, serial, error, answer] {
        if (auto self = core.lock()) self->reply(connection, serial, error, answer);
      });
    };
    // A dropped handler answers with NETunnelErrorNotCompleted and no data.
    auto done = NECallOnce<RefPtr<NSData>>(
        [answerClient](RefPtr<NSData> answer) { answerClient(nullptr, std::move(answer)); },
        "handleAppMessage's completion handler",
        [answerClient](const auto&) { answerClient(notCompleted("the message's completion handler"), nullptr); });
    queue_->async([tunnel = current_->tunnel, data = std::move(request.data), done, answerClient] {
      auto provider = tunnel->provider();
      // The provider was let go of after the loop routed this message.
      if (!provider) {
        answerClient(noSuchTunnel(tunnel->name()), nullptr);
        return;
      }
      provider->handleAppMessage(data, done);
    });
  }

  // On the queue, once the provider's cancellation has torn the tunnel down.
  void cancelled(const std::shared_ptr<NETunnel>& tunnel, RefPtr<NSError> error) {
    NSLog("NETunnel: tunnel %s was cancelled by its provider: %@", tunnel->name(), error);
    loop_.async([core = weak_from_this(), tunnel, error = std::move(error)] {
      auto self = core.lock();
      // No notice is sent if the tunnel is no longer current, for example after it was stopped or
      // replaced.
      if (!self || !self->isCurrent(tunnel)) return;
      NEControlAnswer answer;
      answer.kind = NEControlAnswerKind::kCancelled;
      answer.tunnelName = tunnel->name();
      answer.error = error;
      // Encoded once and sent to every subscriber; resetting current_ afterwards lets the next
      // start create a new tunnel.
      const std::vector<uint8_t> frame = NEEncodeControlAnswer(answer);
      for (uint64_t connection : self->current_->subscribers) self->send(connection, frame);
      self->current_.reset();
    });
  }

  std::shared_ptr<NETunnel> makeTunnel(const std::string& name) {
    auto onCancel = [core = weak_from_this()](const std::shared_ptr<NETunnel>& tunnel, RefPtr<NSError> error) {
      if (auto self = core.lock()) self->cancelled(tunnel, std::move(error));
    };
    // Each tunnel gets a fresh provider from the factory. The cancel callback holds Core weakly,
    // so a tunnel never keeps Core alive.
    auto tunnel = std::make_shared<NETunnel>(name, factory_(), queue_, reaper_, std::move(onCancel));
    // Gives the new provider its tunnel as host before any provider call is queued.
    tunnel->provider()->attachHost(tunnel);
    return tunnel;
  }

  static Ref<NSError> noSuchTunnel(const std::string& name) {
    return NETunnelError(NETunnelErrorNoSuchTunnel, "No tunnel named \"" + name + "\" is running");
  }

  // Answers carry the request's serial so the client can match them to its request.
  void reply(uint64_t connection, int64_t serial, RefPtr<NSError> error, RefPtr<NSData> data = nullptr) {
    NEControlAnswer answer;
    answer.serial = serial;
    answer.error = std::move(error);
    answer.data = std::move(data);
    send(connection, NEEncodeControlAnswer(answer));
  }

  // After shutdown server_ is null and frames are dropped.
  void send(uint64_t connection, std::vector<uint8_t> frame) {
    if (server_) server_->send(connection, std::move(frame));
  }

  const NEProviderFactory factory_;
  DispatchLoop& loop_;
  const std::shared_ptr<NEQueueThread> queue_;   // every provider call
  const std::shared_ptr<NEQueueThread> reaper_;  // deletes replaced interfaces

  // On the loop only.
  std::shared_ptr<NEControlServer> server_;
  std::optional<Current> current_;
};

Result<std::unique_ptr<NEFrameworkService>> NEFrameworkService::start(const NEServiceConfig& config,
                                                                      DispatchLoop& loop) {
  auto factory = providerFactory(config.providerClassName);
  if (!factory) return factory.error();
  // Runs only after a provider class is found, and before any tunnel can add routing of its own.
  removeStaleRouting();
  auto core = std::make_shared<Core>(std::move(factory.value()), loop);
  auto server = NEControlServer::listen(config, loop, *core);
  if (!server) {
    // Shutting down stops Core's queue threads, which would otherwise outlive the failed start.
    core->shutdown();
    return server.error();
  }
  std::shared_ptr<NEControlServer> serving = std::move(server.value());
  std::string socketPath = serving->socketPath();
  // Attached before serve, so an answer to the first request already has a server to go to.
  core->attach(serving);
  // Serving begins only now that answers have somewhere to go.
  if (Status served = serving->serve(); !served) {
    core->shutdown();
    return served.error();
  }
  auto service = std::make_unique<NEFrameworkService>(Key(), std::move(core));
  service->socketPath_ = std::move(socketPath);
  service->startSleepMonitor(loop);
  return service;
}

// The system's sleep and wake reach the live provider for as long as the
// service runs; a monitor that cannot be served only costs them.
void NEFrameworkService::startSleepMonitor(DispatchLoop& loop) {
  // Held weakly so the monitor's handlers never keep Core alive.
  std::weak_ptr<Core> core = core_;
  NESystemSleepMonitor::Handlers handlers{
      .sleep =
          [core](std::function<void()> done) {
            if (auto running = core.lock()) return running->requestSleep(std::move(done));
            // With Core gone, sleep is acknowledged at once.
            done();
          },
      .wake =
          [core] {
            if (auto running = core.lock()) running->requestWake();
          },
  };
  auto monitor = NESystemSleepMonitor::start(loop, std::move(handlers));
  // A monitor failure is only logged; the service runs without sleep and wake.
  if (!monitor) {
    NSLog("NETunnel: sleep and wake are not delivered to tunnel providers: %s", monitor.error().message());
    return;
  }
  sleepMonitor_ = std::move(monitor.value());
}

NEFrameworkService::NEFrameworkService(Key, std::shared_ptr<Core> core) : core_(std::move(core)) {}

NEFrameworkService::~NEFrameworkService() {
  // The monitor goes first, so no sleep or wake handler runs while Core shuts down.
  sleepMonitor_.reset();
  core_->shutdown();
}

void NEFrameworkService::requestSleep(std::function<void()> done) { core_->requestSleep(std::move(done)); }

void NEFrameworkService::requestWake() { core_->requestWake(); }

void NEFrameworkService::setSystemExtensionService(std::unique_ptr<NEFrameworkService> service) {
  // Never destroyed: other threads may still use the service while the
  // process exits.
  static NoDestructor<std::unique_ptr<NEFrameworkService>> slot;
  *slot = std::move(service);
}
