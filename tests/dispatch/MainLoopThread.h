// Runs the main loop on a thread of its own for the length of a test, and
// stops it and joins the thread at the end.
#pragma once

#include <chrono>
#include <future>
#include <thread>

#include "dispatch/DispatchLoop.h"
#include "dispatch/dispatch.h"

class MainLoopThread {
 public:
  MainLoopThread() : thread_([] { DispatchLoop::main().runUntilStopped(); }) {}
  ~MainLoopThread() {
    DispatchLoop::main().stop();
    thread_.join();
  }
  std::thread::id id() const { return thread_.get_id(); }

 private:
  std::thread thread_;
};

// Waits until everything queued on the main queue before this call has run.
inline bool drainMainQueue() {
  std::promise<void> done;
  dispatch_async(dispatch_get_main_queue(), [&] { done.set_value(); });
  return done.get_future().wait_for(std::chrono::seconds(5)) == std::future_status::ready;
}
