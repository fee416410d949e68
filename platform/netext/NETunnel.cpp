#include "netext/NETunnel.h"

#include <fcntl.h>
#include <unistd.h>

#include "foundation/NSLog.h"
#include "netext/NECallOnce.h"
#include "netext/NEErrors.h"

NETunnel::NETunnel(std::string name, Ref<NEPacketTunnelProvider> provider, std::weak_ptr<NEQueueThread> queue,
                   std::weak_ptr<NEQueueThread> reaper, CancelHandler onCancel)
    : name_(std::move(name)),
      queue_(std::move(queue)),
      reaper_(std::move(reaper)),
      onCancel_(std::move(onCancel)),
      provider_(provider) {}

bool NETunnel::tearDown() {
  if (!provider_) return false;
  // The provider goes last: its end may run code of its own.
  RefPtr<NEPacketTunnelProvider> provider = std::move(provider_);
  provider_ = nullptr;
  interface_.reset();
  awaitRetired();
  return true;
}

void NETunnel::deleteAtOnce(std::optional<TunInterface> interface) {
  interface.reset();
  awaitRetired();
}

void NETunnel::awaitRetired() {
  if (retiring_->load() == 0) return;  // each was deleted before it was counted down
  if (auto reaper = reaper_.lock()) reaper->sync([] {});  // what it was given before is gone now
}

void NETunnel::applyTunnelNetworkSettings(RefPtr<NEPacketTunnelNetworkSettings> settings,
                                          std::function<void(RefPtr<NSError>)> completionHandler) {
  auto done = NECallOnce<RefPtr<NSError>>(
      [handler = std::move(completionHandler)](RefPtr<NSError> error) {
        if (handler) handler(std::move(error));
      },
      "setTunnelNetworkSettings's completion handler");
  auto queue = queue_.lock();
  if (!queue) {
    done(NETunnelError(NETunnelErrorNotRunning, "The tunnel framework has ended"));
    return;
  }
  // On the queue, so the provider's current call returns first.
  queue->async([self = shared_from_this(), settings = std::move(settings), done] { done(self->apply(settings)); });
}

RefPtr<NSError> NETunnel::apply(const RefPtr<NEPacketTunnelNetworkSettings>& settings) {
  if (!provider_) return NETunnelError(NETunnelErrorNotRunning, "The tunnel is no longer running");
  std::optional<TunInterface> previous = std::exchange(interface_, std::nullopt);
  if (previous) {
    // No lookup reaches the old interface's table from now on.
    previous->routing = TunPolicyRouting();
  }
  // Old interfaces are deleted off the road only while a new one holds the
  // descriptor number they had: otherwise one of them may be the
  // lowest-numbered TUN descriptor, and so what the provider finds, until
  // it is gone.
  if (!settings) {
    deleteAtOnce(std::move(previous));
    return nullptr;
  }

  auto config = settings->tunConfig();
  if (!config) {
    deleteAtOnce(std::move(previous));
    return NETunnelError(NETunnelErrorInvalidSettings, "Invalid tunnel network settings: " + config.error().reason);
  }
  auto made = createTunInterface(*config);
  if (made && previous && takeDescriptorNumber(*made, *previous)) {
    retire(std::move(previous));
  } else {
    deleteAtOnce(std::move(previous));
  }
  if (!made) {
    return NETunnelError(NETunnelErrorConfigurationFailed,
                         "The tunnel interface could not be configured: " + made.error().message());
  }
  if (made->dns == TunDnsState::notApplied) {
    NSLog("NETunnel: the DNS settings of tunnel %s were not applied to %s: %s", name_, made->name,
          made->dnsNotAppliedReason);
  }
  interface_ = std::move(made.value());
  return nullptr;
}

// A provider finds its interface as the lowest-numbered TUN descriptor of
// the process. Until the old interface is deleted, the new one takes the
// old one's descriptor number and the old one a higher one.
bool NETunnel::takeDescriptorNumber(TunInterface& made, TunInterface& previous) {
  const int number = previous.fd.get();
  UniqueFd moved(fcntl(number, F_DUPFD_CLOEXEC, number + 1));
  if (!moved) return false;
  if (dup3(made.fd.get(), number, O_CLOEXEC) < 0) return false;
  // `number` now names the new device; its first descriptor is let go of.
  made.fd.reset(previous.fd.release());
  previous.fd = std::move(moved);
  return true;
}

void NETunnel::retire(std::optional<TunInterface> interface) {
  if (!interface) return;
  auto reaper = reaper_.lock();
  // Restarts faster than the kernel deletes devices must not pile them up:
  // beyond a few waiting, the old interface is deleted here, on the road.
  if (!reaper || retiring_->load() >= kMaxRetiring) return;
  ++*retiring_;
  // A std::function must be copyable; the interface is not.
  reaper->async([retired = std::make_shared<TunInterface>(std::move(*interface)), retiring = retiring_]() mutable {
    retired.reset();
    --*retiring;
  });
}

void NETunnel::cancelTunnel(RefPtr<NSError> error) {
  auto queue = queue_.lock();
  if (!queue) return;
  queue->async([self = shared_from_this(), error = std::move(error)] {
    if (!self->tearDown()) return;  // ended before
    if (self->onCancel_) self->onCancel_(self, error);
  });
}
