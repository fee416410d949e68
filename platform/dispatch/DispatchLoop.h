// The event loop behind the main queue: one epoll instance that waits on an
// eventfd for queued work and on the descriptors that sources watch.
//
// Work queued with `async` runs on the thread that runs the loop, one item
// at a time, in the order it was queued; `asyncAfter` and `asyncAt` queue
// it once a delay or deadline has passed (the latter can be taken back), and
// descriptor watches call back on the same thread. Callbacks are called from a
// noexcept frame: an exception that escapes one never unwinds into the loop,
// it ends the process through std::terminate (and so reaches the platform's
// uncaught-exception handler).
// A loop that cannot wait (epoll_wait fails for any reason but a signal)
// ends the process: a process whose loop no longer turns would go on living
// deaf, and a service manager restarts one that ends.
//
// `dispatch_main` runs the main loop for good. Tests run it on a thread of
// their own with `runUntilStopped` and end it with `stop`.
#pragma once

#include <sys/epoll.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <unordered_set>

#include "base/Result.h"
#include "base/UniqueFd.h"

class DispatchLoop {
 public:
  using Work = std::function<void()>;
  // Called with the epoll events that were seen (EPOLLIN, EPOLLOUT, ...).
  using EventWork = std::function<void(uint32_t events)>;
  using Clock = std::chrono::steady_clock;

  // The loop that serves the main queue. It is never destroyed: threads
  // still running while the process exits may keep queueing work on it.
  static DispatchLoop& main();

  DispatchLoop();
  DispatchLoop(const DispatchLoop&) = delete;
  DispatchLoop& operator=(const DispatchLoop&) = delete;

  // Queues work to run on the loop's thread; callable from any thread.
  void async(Work work);
  // Queues work to run on the loop's thread once `delay` has passed.
  void asyncAfter(Clock::duration delay, Work work);
  // Queues work to run on the loop's thread once the clock reads `deadline`
  // (at once for one already past). The id it returns takes the work back
  // with `cancelDelayed`; a timer is set again by taking back its work and
  // queueing it anew.
  uint64_t asyncAt(Clock::time_point deadline, Work work);
  // Takes back delayed work that has not started, even work due in the turn
  // that is running; returns whether it had not started (work that ran, is
  // running or was taken back already is past taking back). Any thread.
  bool cancelDelayed(uint64_t id);

  // Calls `onReadable` on the loop's thread whenever `fd` is readable, until
  // `unwatch` with the id it returns. The caller keeps `fd` open until then.
  Result<uint64_t> watchReadable(int fd, Work onReadable);
  // The same for any epoll events (EPOLLIN, EPOLLOUT, EPOLLRDHUP); hang-ups
  // and errors are always reported.
  Result<uint64_t> watch(int fd, uint32_t events, EventWork onEvents);
  // Changes which events a watch reports.
  Status changeWatch(uint64_t id, int fd, uint32_t events);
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
  // Whether a thread runs the loop now, and whether it is the calling one.
  bool isRunning() const { return runner_.load() != std::thread::id(); }
  bool isCurrent() const { return runner_.load() == std::this_thread::get_id(); }
  // Runs the work on the loop's thread and waits for it; runs it at once on
  // that thread, or when no thread runs the loop.
  void sync(const Work& work);

 private:
  void waitOnce();
  void runQueuedWork();
  void runDueTimers();
  void armTimerLocked();
  void wake();

  UniqueFd epoll_;
  UniqueFd wakeEvent_;  // eventfd: counts queued work and stop requests
  UniqueFd timer_;      // timerfd armed for the earliest delayed work
  std::atomic<bool> stopRequested_{false};
  std::atomic<std::thread::id> runner_{};

  // Guards what other threads hand to the loop: queued and delayed work and
  // the table of watches.
  std::mutex mutex_;
  std::deque<Work> queue_;
  struct Delayed {
    uint64_t id;
    Work work;
  };
  using Timers = std::multimap<Clock::time_point, Delayed>;
  Timers timers_;
  std::unordered_map<uint64_t, Timers::iterator> timersById_;
  std::unordered_set<uint64_t> dueNotStarted_;  // taken out of timers_ by the running turn
  uint64_t nextDelayedId_ = 1;                  // 0 is never handed out
  std::unordered_map<uint64_t, std::shared_ptr<EventWork>> watches_;
  uint64_t nextWatchId_ = 2;  // 0 and 1 are the wake event's and the timer's tags in epoll
};
