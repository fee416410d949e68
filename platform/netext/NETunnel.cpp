#include "netext/NETunnel.h"

#include "foundation/NSLog.h"
#include "netext/NECallOnce.h"
#include "netext/NEErrors.h"

NETunnel::NETunnel(std::string name, Ref<NEPacketTunnelProvider> provider, std::shared_ptr<NESerialQueue> queue,
                   CancelHandler onCancel)
    : name_(std::move(name)), queue_(std::move(queue)), onCancel_(std::move(onCancel)), provider_(provider) {}

RefPtr<NEPacketTunnelProvider> NETunnel::provider() const {
  std::lock_guard lock(lock_);
  return provider_;
}

bool NETunnel::live() const {
  std::lock_guard lock(lock_);
  return provider_ != nullptr;
}

std::optional<std::string> NETunnel::interfaceName() const {
  std::lock_guard lock(lock_);
  if (!interface_) return std::nullopt;
  return interface_->name;
}

std::optional<std::set<uint64_t>> NETunnel::tearDown() {
  // Released after the lock: a provider's end may run code of its own.
  RefPtr<NEPacketTunnelProvider> provider;
  std::optional<TunInterface> interface;
  std::set<uint64_t> subscribers;
  {
    std::lock_guard lock(lock_);
    if (!provider_) return std::nullopt;
    provider = std::move(provider_);
    provider_ = nullptr;
    interface = std::move(interface_);
    interface_.reset();
    subscribers.swap(subscribers_);
  }
  return subscribers;
}

void NETunnel::subscribe(uint64_t connection) {
  std::lock_guard lock(lock_);
  if (provider_) subscribers_.insert(connection);
}

void NETunnel::unsubscribe(uint64_t connection) {
  std::lock_guard lock(lock_);
  subscribers_.erase(connection);
}

void NETunnel::applyTunnelNetworkSettings(RefPtr<NEPacketTunnelNetworkSettings> settings,
                                          std::function<void(RefPtr<NSError>)> completionHandler) {
  auto done = NECallOnce<RefPtr<NSError>>(
      [handler = std::move(completionHandler)](RefPtr<NSError> error) {
        if (handler) handler(std::move(error));
      },
      "setTunnelNetworkSettings's completion handler");
  // On the tunnel's queue, so the provider's current call returns first.
  queue_->async([self = shared_from_this(), settings = std::move(settings), done] { done(self->apply(settings)); });
}

RefPtr<NSError> NETunnel::apply(const RefPtr<NEPacketTunnelNetworkSettings>& settings) {
  std::optional<TunInterface> previous;
  {
    std::lock_guard lock(lock_);
    if (!provider_) return NETunnelError(NETunnelErrorNotRunning, "The tunnel is no longer running");
    previous = std::move(interface_);
    interface_.reset();
  }
  // The earlier interface goes first, so the new one may take its name,
  // addresses and routes.
  previous.reset();
  if (!settings) return nullptr;

  auto config = settings->tunConfig();
  if (!config) {
    return NETunnelError(NETunnelErrorInvalidSettings, "Invalid tunnel network settings: " + config.error().reason);
  }
  auto made = createTunInterface(*config);
  if (!made) {
    return NETunnelError(NETunnelErrorConfigurationFailed,
                         "The tunnel interface could not be configured: " + made.error().message());
  }
  if (made->dns == TunDnsState::notApplied) {
    NSLog("NETunnel: the DNS settings of tunnel %s were not applied to %s: %s", name_, made->name,
          made->dnsNotAppliedReason);
  }
  std::lock_guard lock(lock_);
  if (!provider_) return NETunnelError(NETunnelErrorNotRunning, "The tunnel ended while its settings were applied");
  interface_ = std::move(made.value());
  return nullptr;
}

void NETunnel::cancelTunnel(RefPtr<NSError> error) {
  if (onCancel_) onCancel_(shared_from_this(), std::move(error));
}
