#include "dispatch/DispatchLoop.h"

#include <sys/eventfd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

constexpr uint64_t kWakeTag = 0;

// The loop cannot run without its descriptors, and a process whose main
// loop does not run can do nothing; say why and end.
[[noreturn]] void fail(const ErrnoError& error) {
  std::fprintf(stderr, "dispatch: %s\n", error.message().c_str());
  std::abort();
}

void callNoexcept(const DispatchLoop::Work& work) noexcept {
  if (work) work();
}

}  // namespace

DispatchLoop& DispatchLoop::main() {
  static DispatchLoop loop;
  return loop;
}

DispatchLoop::DispatchLoop()
    : epoll_(epoll_create1(EPOLL_CLOEXEC)), wakeEvent_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
  if (!epoll_) fail(ErrnoError::fromErrno("epoll_create1"));
  if (!wakeEvent_) fail(ErrnoError::fromErrno("eventfd"));
  epoll_event event{};
  event.events = EPOLLIN;
  event.data.u64 = kWakeTag;
  if (epoll_ctl(epoll_.get(), EPOLL_CTL_ADD, wakeEvent_.get(), &event) != 0) {
    fail(ErrnoError::fromErrno("epoll_ctl add eventfd"));
  }
}

void DispatchLoop::async(Work work) {
  {
    std::lock_guard lock(mutex_);
    queue_.push_back(std::move(work));
  }
  wake();
}

void DispatchLoop::wake() {
  uint64_t one = 1;
  // The counter only saturates after 2^64-2 unread wakes; a failed write
  // therefore means the loop is already due to wake.
  [[maybe_unused]] ssize_t written = write(wakeEvent_.get(), &one, sizeof one);
}

Result<uint64_t> DispatchLoop::watchReadable(int fd, Work onReadable) {
  std::lock_guard lock(mutex_);
  uint64_t id = nextWatchId_++;
  epoll_event event{};
  event.events = EPOLLIN;
  event.data.u64 = id;
  if (epoll_ctl(epoll_.get(), EPOLL_CTL_ADD, fd, &event) != 0) {
    return ErrnoError::fromErrno("epoll_ctl add fd " + std::to_string(fd));
  }
  watches_.emplace(id, std::make_shared<Work>(std::move(onReadable)));
  return id;
}

void DispatchLoop::unwatch(uint64_t id, int fd) {
  std::shared_ptr<Work> removed;  // destroyed after the lock is let go
  std::lock_guard lock(mutex_);
  auto it = watches_.find(id);
  if (it == watches_.end()) return;
  removed = std::move(it->second);
  watches_.erase(it);
  epoll_ctl(epoll_.get(), EPOLL_CTL_DEL, fd, nullptr);
}

void DispatchLoop::runUntilStopped() {
  while (!stopRequested_.exchange(false)) waitOnce();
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
    std::shared_ptr<Work> onReadable;
    {
      std::lock_guard lock(mutex_);
      auto it = watches_.find(tag);
      if (it != watches_.end()) onReadable = it->second;
    }
    // A watch removed after this wait returned is skipped here.
    if (onReadable) callNoexcept(*onReadable);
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
