// A source that reports the exit of one process, any process and not only a
// child of this one: a pidfd registered in a DispatchLoop.
//
// The pidfd is opened when the source is made, so the source follows that
// very process even if its identifier is reused later. Once armed, the
// source reports the exit once, by queueing its event handler on its target
// loop, and then closes the pidfd.
//
// A process that does not exist when the source is made (an identifier that
// no process has, such as 0 or a negative one, or one whose process has
// already ended and been reaped) counts as having exited: once armed, the
// source reports the exit at once. A source that cannot watch for another
// reason (no descriptors left) logs why and never reports.
//
// Ownership: the loop keeps only a weak reference to the source. When the
// last owner lets go of a source without cancelling it, the source goes
// away as a cancelled one would: its pidfd is closed and its handler is not
// run, even for an exit that was already queued. An owner that wants the
// report keeps the source.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

#include "base/UniqueFd.h"

class DispatchLoop;

class ProcessExitSource : public std::enable_shared_from_this<ProcessExitSource> {
 public:
  struct CreateKey {
   private:
    CreateKey() = default;
    friend class ProcessExitSource;
  };

  static std::shared_ptr<ProcessExitSource> create(pid_t pid, DispatchLoop& target);

  ProcessExitSource(CreateKey, pid_t pid, DispatchLoop& target);
  ~ProcessExitSource();
  ProcessExitSource(const ProcessExitSource&) = delete;
  ProcessExitSource& operator=(const ProcessExitSource&) = delete;

  pid_t pid() const { return pid_; }

  void setEventHandler(std::function<void()> handler);
  // Arms a suspended source; does nothing otherwise.
  void resume();
  void cancel();
  bool isCancelled() const;

 private:
  enum class State { suspended, armed, fired, cancelled };

  void onExit();     // on the loop's thread, when the pidfd is readable
  void deliver();    // on the target queue
  void stopWatchLocked();

  const pid_t pid_;
  DispatchLoop& target_;

  mutable std::mutex mutex_;  // owners call from any thread, the loop reports on its own
  State state_ = State::suspended;
  UniqueFd pidfd_;             // invalid when the process could not be opened
  bool processGone_ = false;   // no such process when the source was made
  uint64_t watchId_ = 0;       // non-zero while registered in the loop
  std::function<void()> handler_;
};
