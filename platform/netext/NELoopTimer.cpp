/*
 * Wraps a non-blocking timerfd in a DispatchLoop watch, so that each readable event calls expired,
 * which drains the expiry count and runs the handler. The descriptor and handler live in a Shared
 * block; the loop's callback holds it only weakly, so after the timer is destroyed the callback
 * does nothing.
 */
#include "netext/NELoopTimer.h"

#include <sys/timerfd.h>

#include <algorithm>

#include "base/UniqueFd.h"
#include "dispatch/DispatchLoop.h"

struct NELoopTimer::Shared {
  UniqueFd fd;
  std::function<void()> onExpiry;
};

namespace {

// Locking fails once the timer, the owner of the Shared block outside a running callback, has been
// destroyed.
void expired(const std::weak_ptr<NELoopTimer::Shared>& weak) {
  auto shared = weak.lock();
  if (!shared) return;
  uint64_t expirations = 0;
  // Nothing to read when the timer was disarmed or armed again since the
  // loop saw it expire: that expiry no longer counts.
  if (read(shared->fd.get(), &expirations, sizeof expirations) != sizeof expirations) return;
  if (shared->onExpiry) shared->onExpiry();
}

}  // namespace

Result<std::unique_ptr<NELoopTimer>> NELoopTimer::create(DispatchLoop& loop, std::function<void()> onExpiry) {
  auto shared = std::make_shared<Shared>();
  shared->fd.reset(timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC));
  if (!shared->fd) return ErrnoError::fromErrno("timerfd_create");
  shared->onExpiry = std::move(onExpiry);
  auto watch = loop.watchReadable(shared->fd.get(), [weak = std::weak_ptr<Shared>(shared)] { expired(weak); });
  if (!watch) return watch.error();
  return std::make_unique<NELoopTimer>(Key(), loop, std::move(shared), watch.value());
}

NELoopTimer::NELoopTimer(Key, DispatchLoop& loop, std::shared_ptr<Shared> shared, uint64_t watch)
    : loop_(loop), shared_(std::move(shared)), watch_(watch) {}

NELoopTimer::~NELoopTimer() { loop_.unwatch(watch_, shared_->fd.get()); }

void NELoopTimer::armAfter(std::chrono::nanoseconds delay) {
  // A zero value would disarm the timer.
  set(0, std::max(delay, std::chrono::nanoseconds(1)));
}

// A deadline at or before zero is raised to 1 ns, an absolute time long past, so the timer expires
// at once instead of being disarmed.
void NELoopTimer::armAt(std::chrono::microseconds deadline) {
  set(TFD_TIMER_ABSTIME, std::max<std::chrono::nanoseconds>(deadline, std::chrono::nanoseconds(1)));
}

void NELoopTimer::disarm() { set(0, std::chrono::nanoseconds(0)); }

void NELoopTimer::set(int flags, std::chrono::nanoseconds value) {
  itimerspec spec{};
  // Example: 1'500'000'000 ns gives tv_sec 1 and tv_nsec 500'000'000; it_interval stays zero, so
  // the timer fires once and does not repeat.
  spec.it_value.tv_sec = static_cast<time_t>(value.count() / 1'000'000'000);
  spec.it_value.tv_nsec = static_cast<long>(value.count() % 1'000'000'000);
  // Cannot fail for a valid descriptor and value.
  timerfd_settime(shared_->fd.get(), flags, &spec, nullptr);
}
