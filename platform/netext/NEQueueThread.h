// A serial queue with a thread of its own: a DispatchLoop that one thread
// runs. The framework calls every provider on one such queue, so a provider
// sees one framework call at a time and the framework's tunnel state needs
// no lock; a second one removes replaced interfaces off the road of a start.
#pragma once

#include <functional>
#include <thread>

#include "dispatch/DispatchLoop.h"

class NEQueueThread {
 public:
  NEQueueThread();
  // Stops the thread (see shutdown); work not yet run is dropped.
  ~NEQueueThread();
  NEQueueThread(const NEQueueThread&) = delete;
  NEQueueThread& operator=(const NEQueueThread&) = delete;

  // Runs the work on the queue's thread after the work queued before it.
  void async(std::function<void()> work);
  // Runs the work on the queue's thread and waits for it; runs it at once
  // when called on that thread.
  void sync(const std::function<void()>& work);
  bool isCurrent() const { return std::this_thread::get_id() == thread_.get_id(); }
  // Lets the work queued so far run, then ends the thread. Work queued later
  // is dropped (destroyed without running).
  void shutdown();

 private:
  DispatchLoop loop_;
  std::thread thread_;
};
