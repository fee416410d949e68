#include "netext/NEQueueThread.h"

#include <future>

NEQueueThread::NEQueueThread() : thread_([this] { loop_.runUntilStopped(); }) {}

NEQueueThread::~NEQueueThread() { shutdown(); }

void NEQueueThread::async(std::function<void()> work) { loop_.async(std::move(work)); }

void NEQueueThread::sync(const std::function<void()>& work) {
  if (isCurrent() || !thread_.joinable()) {
    work();
    return;
  }
  std::promise<void> done;
  loop_.async([&] {
    work();
    done.set_value();
  });
  done.get_future().wait();
}

void NEQueueThread::shutdown() {
  if (!thread_.joinable()) return;
  if (isCurrent()) {
    // Called from its own work: the thread ends once that work returns.
    loop_.stop();
    thread_.detach();
    return;
  }
  // Queued after everything queued so far, so that work runs first.
  loop_.async([this] { loop_.stop(); });
  thread_.join();
}
