#include "dispatch/ProcessExitSource.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "dispatch/DispatchLoop.h"
#include "oslog/oslog.h"

namespace {

// Called through syscall(2): this C library's <sys/pidfd.h> declares
// pidfd_open without C linkage, so C++ cannot link against it.
int openPidfd(pid_t pid) { return static_cast<int>(syscall(SYS_pidfd_open, pid, 0)); }

}  // namespace

std::shared_ptr<ProcessExitSource> ProcessExitSource::create(pid_t pid, DispatchLoop& target) {
  return std::make_shared<ProcessExitSource>(CreateKey(), pid, target);
}

ProcessExitSource::ProcessExitSource(CreateKey, pid_t pid, DispatchLoop& target) : pid_(pid), target_(target) {
  if (pid <= 0) {
    // 0 and negative identifiers name no single process.
    processGone_ = true;
    return;
  }
  pidfd_.reset(openPidfd(pid));
  if (pidfd_) return;
  if (errno == ESRCH) {
    processGone_ = true;
  } else {
    os_log_public(OS_LOG_DEFAULT, OS_LOG_TYPE_ERROR,
                  "dispatch: cannot watch process " + std::to_string(pid) + ": " +
                      ErrnoError::fromErrno("pidfd_open").message());
  }
}

ProcessExitSource::~ProcessExitSource() {
  std::lock_guard lock(mutex_);
  stopWatchLocked();
}

void ProcessExitSource::setEventHandler(std::function<void()> handler) {
  std::function<void()> previous;  // destroyed after the lock is let go
  std::lock_guard lock(mutex_);
  if (state_ == State::cancelled) return;
  previous = std::exchange(handler_, std::move(handler));
}

void ProcessExitSource::resume() {
  std::lock_guard lock(mutex_);
  if (state_ != State::suspended) return;
  state_ = State::armed;
  std::weak_ptr<ProcessExitSource> weak = weak_from_this();
  if (processGone_) {
    state_ = State::fired;
    target_.async([weak] {
      if (auto source = weak.lock()) source->deliver();
    });
    return;
  }
  if (!pidfd_) return;  // could not be watched; said so when it was made
  auto watch = target_.watchReadable(pidfd_.get(), [weak] {
    if (auto source = weak.lock()) source->onExit();
  });
  if (!watch) {
    os_log_public(OS_LOG_DEFAULT, OS_LOG_TYPE_ERROR,
                  "dispatch: cannot watch process " + std::to_string(pid_) + ": " + watch.error().message());
    pidfd_.reset();
    return;
  }
  watchId_ = watch.value();
}

void ProcessExitSource::onExit() {
  std::lock_guard lock(mutex_);
  if (state_ != State::armed) return;
  // The process exits once: report it and stop watching.
  state_ = State::fired;
  stopWatchLocked();
  std::weak_ptr<ProcessExitSource> weak = weak_from_this();
  target_.async([weak] {
    if (auto source = weak.lock()) source->deliver();
  });
}

void ProcessExitSource::deliver() {
  std::function<void()> handler;
  {
    std::lock_guard lock(mutex_);
    if (state_ == State::cancelled) return;
    handler = handler_;
  }
  // Called without the lock, so that the handler may cancel this source or
  // set another handler.
  if (handler) handler();
}

void ProcessExitSource::cancel() {
  std::function<void()> previous;  // destroyed after the lock is let go
  std::lock_guard lock(mutex_);
  state_ = State::cancelled;
  stopWatchLocked();
  previous = std::move(handler_);
  handler_ = nullptr;
}

bool ProcessExitSource::isCancelled() const {
  std::lock_guard lock(mutex_);
  return state_ == State::cancelled;
}

void ProcessExitSource::stopWatchLocked() {
  if (watchId_ != 0) target_.unwatch(std::exchange(watchId_, 0), pidfd_.get());
  pidfd_.reset();
}
