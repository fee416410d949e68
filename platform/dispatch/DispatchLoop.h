// The event loop behind the main queue: one epoll instance that waits on an
// eventfd for queued work and on the descriptors that sources watch.
//
// Work queued with `async` runs on the thread that runs the loop, one item
// at a time, in the order it was queued. Callbacks are called from a
// noexcept frame: an exception that escapes one never unwinds into the loop,
// it ends the process through std::terminate (and so reaches the platform's
// uncaught-exception handler).
//
// `dispatch_main` runs the main loop for good. Tests run it on a thread of
// their own with `runUntilStopped` and end it with `stop`.
#pragma once

#include <sys/epoll.h>

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <unordered_map>

#include "base/Result.h"
#include "base/UniqueFd.h"

class DispatchLoop {
 public:
  using Work = std::function<void()>;

  // The loop that serves the main queue.
  static DispatchLoop& main();

  DispatchLoop();
  DispatchLoop(const DispatchLoop&) = delete;
  DispatchLoop& operator=(const DispatchLoop&) = delete;

  // Queues work to run on the loop's thread; callable from any thread.
  void async(Work work);

  // Calls `onReadable` on the loop's thread whenever `fd` is readable, until
  // `unwatch` with the id it returns. The caller keeps `fd` open until then.
  Result<uint64_t> watchReadable(int fd, Work onReadable);
  // Stops a watch; after it returns the watch's callback is not called
  // again from a later wait (a call already running on the loop's thread may
  // still finish).
  void unwatch(uint64_t id, int fd);

  // Runs the loop on the calling thread until `stop` is called; a stop
  // requested before the run starts ends the next run at once.
  void runUntilStopped();
  // Makes the running (or next) `runUntilStopped` return after the work it
  // is running; callable from any thread, including from queued work.
  void stop();
  // Runs the loop on the calling thread for the rest of the process's life.
  [[noreturn]] void runForever();

 private:
  void waitOnce();
  void runQueuedWork();
  void wake();

  UniqueFd epoll_;
  UniqueFd wakeEvent_;  // eventfd: counts queued work and stop requests
  std::atomic<bool> stopRequested_{false};

  std::mutex mutex_;
  std::deque<Work> queue_;
  std::unordered_map<uint64_t, std::shared_ptr<Work>> watches_;
  uint64_t nextWatchId_ = 1;  // 0 is the wake event's tag in epoll
};
