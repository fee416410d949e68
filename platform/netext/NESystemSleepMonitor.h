// Tells the framework when the system is about to sleep and when it woke
// up, as the login manager (logind) announces it on the system bus with its
// PrepareForSleep signal (true before sleep, false after wake).
//
// While the system is awake the monitor holds a "delay" sleep inhibitor, so
// the login manager waits for it before the system sleeps. On the signal
// that sleep is near it calls the sleep handler with a completion, and lets
// go of the inhibitor when that completion runs or when the sleep bound has
// passed, whichever comes first. On the signal that the system woke it calls
// the wake handler and takes a new inhibitor. Every wake follows a sleep.
//
// Without a login manager (no system bus, or nobody owns its name) the
// monitor logs once that sleep and wake are not delivered and does nothing
// more; the same happens when the bus connection is lost later.
//
// The system bus is the one DBUS_SYSTEM_BUS_ADDRESS names, by default
// /run/dbus/system_bus_socket. Everything runs on the given loop; the
// monitor may be made and destroyed on any thread.
//
//   auto monitor = NESystemSleepMonitor::start(DispatchLoop::main(), {
//       .sleep = [](std::function<void()> done) { ...; done(); },
//       .wake = [] { ... },
//   });
#pragma once

#include <chrono>
#include <functional>
#include <memory>

#include "base/Result.h"

class DispatchLoop;

class NESystemSleepMonitor {
 public:
  struct Handlers {
    // The system is about to sleep. `done` may be called on any thread; the
    // first call counts. Not calling it only delays sleep by the bound.
    std::function<void(std::function<void()> done)> sleep;
    // The system woke up after a sleep.
    std::function<void()> wake;
  };

  // How long the system's sleep waits at most for the sleep handler's
  // completion; the login manager's InhibitDelayMaxSec bounds it as well.
  static constexpr std::chrono::milliseconds kDefaultSleepBound{4000};

  // Connects to the system bus and takes the first inhibitor. Handlers run
  // on the loop's thread, which must outlive the monitor. Fails only when
  // the loop cannot watch the bus; a missing login manager is logged, not
  // failed.
  static Result<std::unique_ptr<NESystemSleepMonitor>> start(DispatchLoop& loop, Handlers handlers,
                                                             std::chrono::milliseconds sleepBound = kDefaultSleepBound);

  // Closes the bus connection, which lets go of an inhibitor still held.
  // From then on no handler call starts (one already under way on the
  // loop's thread may still finish).
  ~NESystemSleepMonitor();
  NESystemSleepMonitor(const NESystemSleepMonitor&) = delete;
  NESystemSleepMonitor& operator=(const NESystemSleepMonitor&) = delete;

  class State;

 private:
  struct Key {
    explicit Key() = default;
  };

 public:
  NESystemSleepMonitor(Key, std::shared_ptr<State> state);

 private:
  std::shared_ptr<State> state_;
};
