// A one-shot timer served by a DispatchLoop: a timerfd that the loop
// watches. The handler runs on the loop's thread each time an armed timer
// expires; arming again replaces the earlier deadline.
//
// Arming and disarming may happen on any thread. After the timer is
// destroyed its handler does not run again from a later wait of the loop (a
// run already under way on the loop's thread may still finish). The loop
// must outlive the timer.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>

#include "base/Result.h"

class DispatchLoop;

class NELoopTimer {
 public:
  static Result<std::unique_ptr<NELoopTimer>> create(DispatchLoop& loop, std::function<void()> onExpiry);
  ~NELoopTimer();
  NELoopTimer(const NELoopTimer&) = delete;
  NELoopTimer& operator=(const NELoopTimer&) = delete;

  // Expires once `delay` from now.
  void armAfter(std::chrono::nanoseconds delay);
  // Expires once the CLOCK_MONOTONIC clock reads `deadline`; a deadline
  // already past expires at once.
  void armAt(std::chrono::microseconds deadline);
  void disarm();

  struct Shared;

 private:
  struct Key {
    explicit Key() = default;
  };

 public:
  NELoopTimer(Key, DispatchLoop& loop, std::shared_ptr<Shared> shared, uint64_t watch);

 private:
  void set(int flags, std::chrono::nanoseconds value);

  DispatchLoop& loop_;
  // Held by the loop's callback too while it runs, so that the descriptor
  // outlives a run that overlaps the destruction.
  std::shared_ptr<Shared> shared_;
  uint64_t watch_;
};
