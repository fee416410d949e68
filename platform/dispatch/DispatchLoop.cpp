#include "dispatch/DispatchLoop.h"

#include <sys/eventfd.h>
#include <sys/timerfd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <string>
#include <utility>
#include <vector>

#include "base/NoDestructor.h"

namespace {

constexpr uint64_t kWakeTag = 0;
constexpr uint64_t kTimerTag = 1;

// The loop cannot run without its descriptors, and a process whose main
// loop does not run can do nothing; say why and end.
[[noreturn]] void fail(const ErrnoError& error) {
  std::fprintf(stderr, "dispatch: %s\n", error.message().c_str());
  std::abort();
}

void callNoexcept(const DispatchLoop::Work& work) noexcept {
  if (work) work();
}

void callEventsNoexcept(const DispatchLoop::EventWork& work, uint32_t events) noexcept {
  if (work) work(events);
}

}  // namespace

DispatchLoop& DispatchLoop::main() {
  static NoDestructor<DispatchLoop> loop;
  return *loop;
}

DispatchLoop::DispatchLoop()
    : epoll_(epoll_create1(EPOLL_CLOEXEC)),
      wakeEvent_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)),
      timer_(timerfd_create(CLOCK_MONOTONIC, TFD_CLOEXEC | TFD_NONBLOCK)) {
  if (!epoll_) fail(ErrnoError::fromErrno("epoll_create1"));
  if (!wakeEvent_) fail(ErrnoError::fromErrno("eventfd"));
  if (!timer_) fail(ErrnoError::fromErrno("timerfd_create"));
  for (auto [fd, tag] : {std::pair{wakeEvent_.get(), kWakeTag}, std::pair{timer_.get(), kTimerTag}}) {
    epoll_event event{};
    event.events = EPOLLIN;
    event.data.u64 = tag;
    if (epoll_ctl(epoll_.get(), EPOLL_CTL_ADD, fd, &event) != 0) fail(ErrnoError::fromErrno("epoll_ctl add"));
  }
}

void DispatchLoop::async(Work work) {
  {
    std::lock_guard lock(mutex_);
    queue_.push_back(std::move(work));
  }
  wake();
}

void DispatchLoop::asyncAfter(Clock::duration delay, Work work) { asyncAt(Clock::now() + delay, std::move(work)); }

uint64_t DispatchLoop::asyncAt(Clock::time_point deadline, Work work) {
  std::lock_guard lock(mutex_);
  const uint64_t id = nextDelayedId_++;
  auto added = timers_.emplace(deadline, Delayed{id, std::move(work)});
  timersById_.emplace(id, added);
  if (added == timers_.begin()) armTimerLocked();
  return id;
}

bool DispatchLoop::cancelDelayed(uint64_t id) {
  Work removed;  // destroyed after the lock is let go
  std::lock_guard lock(mutex_);
  if (dueNotStarted_.erase(id) != 0) return true;
  auto found = timersById_.find(id);
  if (found == timersById_.end()) return false;
  const bool wasFirst = found->second == timers_.begin();
  removed = std::move(found->second->second.work);
  timers_.erase(found->second);
  timersById_.erase(found);
  // The timer follows the earliest deadline, so that a taken-back one wakes nobody.
  if (wasFirst) armTimerLocked();
  return true;
}

// steady_clock is CLOCK_MONOTONIC, the timer's clock.
void DispatchLoop::armTimerLocked() {
  itimerspec when{};
  if (!timers_.empty()) {
    const auto since = timers_.begin()->first.time_since_epoch();
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since);
    when.it_value.tv_sec = seconds.count();
    when.it_value.tv_nsec = std::chrono::duration_cast<std::chrono::nanoseconds>(since - seconds).count();
    // An all-zero time would disarm the timer; the epoch's first nanosecond is long past.
    if (when.it_value.tv_sec == 0 && when.it_value.tv_nsec == 0) when.it_value.tv_nsec = 1;
  }
  if (timerfd_settime(timer_.get(), TFD_TIMER_ABSTIME, &when, nullptr) != 0) {
    fail(ErrnoError::fromErrno("timerfd_settime"));
  }
}

void DispatchLoop::runDueTimers() {
  std::vector<Delayed> due;
  {
    std::lock_guard lock(mutex_);
    const auto now = Clock::now();
    while (!timers_.empty() && timers_.begin()->first <= now) {
      Delayed& first = timers_.begin()->second;
      timersById_.erase(first.id);
      dueNotStarted_.insert(first.id);
      due.push_back(std::move(first));
      timers_.erase(timers_.begin());
    }
    armTimerLocked();
  }
  for (Delayed& delayed : due) {
    bool started;
    {
      // Work due in this turn may be taken back until it starts.
      std::lock_guard lock(mutex_);
      started = dueNotStarted_.erase(delayed.id) != 0;
    }
    if (started) callNoexcept(delayed.work);
    delayed.work = nullptr;
  }
}

void DispatchLoop::wake() {
  uint64_t one = 1;
  // The counter only saturates after 2^64-2 unread wakes; a failed write
  // therefore means the loop is already due to wake.
  [[maybe_unused]] ssize_t written = write(wakeEvent_.get(), &one, sizeof one);
}

Result<uint64_t> DispatchLoop::watchReadable(int fd, Work onReadable) {
  return watch(fd, EPOLLIN, [onReadable = std::move(onReadable)](uint32_t) {
    if (onReadable) onReadable();
  });
}

Result<uint64_t> DispatchLoop::watch(int fd, uint32_t events, EventWork onEvents) {
  std::lock_guard lock(mutex_);
  uint64_t id = nextWatchId_++;
  epoll_event event{};
  event.events = events;
  event.data.u64 = id;
  if (epoll_ctl(epoll_.get(), EPOLL_CTL_ADD, fd, &event) != 0) {
    return ErrnoError::fromErrno("epoll_ctl add fd " + std::to_string(fd));
  }
  watches_.emplace(id, std::make_shared<EventWork>(std::move(onEvents)));
  return id;
}

Status DispatchLoop::changeWatch(uint64_t id, int fd, uint32_t events) {
  epoll_event event{};
  event.events = events;
  event.data.u64 = id;
  if (epoll_ctl(epoll_.get(), EPOLL_CTL_MOD, fd, &event) != 0) {
    return ErrnoError::fromErrno("epoll_ctl mod fd " + std::to_string(fd));
  }
  return Ok{};
}

void DispatchLoop::unwatch(uint64_t id, int fd) {
  std::shared_ptr<EventWork> removed;  // destroyed after the lock is let go
  std::lock_guard lock(mutex_);
  auto it = watches_.find(id);
  if (it == watches_.end()) return;
  removed = std::move(it->second);
  watches_.erase(it);
  epoll_ctl(epoll_.get(), EPOLL_CTL_DEL, fd, nullptr);
}

void DispatchLoop::runUntilStopped() {
  runner_ = std::this_thread::get_id();
  while (!stopRequested_.exchange(false)) waitOnce();
  runner_ = std::thread::id();
}

void DispatchLoop::sync(const Work& work) {
  if (!isRunning() || isCurrent()) {
    callNoexcept(work);
    return;
  }
  std::promise<void> done;
  async([&] {
    callNoexcept(work);
    done.set_value();
  });
  done.get_future().wait();
}

void DispatchLoop::runForever() {
  for (;;) runUntilStopped();
}

void DispatchLoop::stop() {
  stopRequested_ = true;
  wake();
}

void DispatchLoop::waitOnce() {
  std::array<epoll_event, 16> events;
  int count = epoll_wait(epoll_.get(), events.data(), static_cast<int>(events.size()), -1);
  if (count < 0) {
    if (errno == EINTR) return;
    fail(ErrnoError::fromErrno("epoll_wait"));
  }
  for (int i = 0; i < count; ++i) {
    uint64_t tag = events[i].data.u64;
    if (tag == kWakeTag) {
      uint64_t counter;
      [[maybe_unused]] ssize_t drained = read(wakeEvent_.get(), &counter, sizeof counter);
      runQueuedWork();
      continue;
    }
    if (tag == kTimerTag) {
      uint64_t expirations;
      [[maybe_unused]] ssize_t drained = read(timer_.get(), &expirations, sizeof expirations);
      runDueTimers();
      continue;
    }
    std::shared_ptr<EventWork> onEvents;
    {
      std::lock_guard lock(mutex_);
      auto it = watches_.find(tag);
      if (it != watches_.end()) onEvents = it->second;
    }
    // A watch removed after this wait returned is skipped here.
    if (onEvents) callEventsNoexcept(*onEvents, events[i].events);
  }
}

void DispatchLoop::runQueuedWork() {
  // Work queued while this batch runs waits for the next wake, so that a
  // stop between batches is seen.
  std::deque<Work> batch;
  {
    std::lock_guard lock(mutex_);
    batch.swap(queue_);
  }
  for (Work& work : batch) {
    callNoexcept(work);
    work = nullptr;  // let go of what the work captured before the next one runs
  }
}
