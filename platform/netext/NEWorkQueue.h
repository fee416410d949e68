// The framework's threads: a small pool, and serial queues on top of it.
// Each tunnel has its own serial queue, so its provider sees one framework
// call at a time while different tunnels run side by side; a provider that
// blocks (a shell command, a signature check) holds up its own tunnel only.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

class NEWorkPool {
 public:
  explicit NEWorkPool(std::size_t threads);
  ~NEWorkPool();
  NEWorkPool(const NEWorkPool&) = delete;
  NEWorkPool& operator=(const NEWorkPool&) = delete;

  // Runs the work on one of the pool's threads. After shutdown the work is
  // dropped (destroyed without running). An exception that escapes the work
  // is not caught: it ends the process through the uncaught-exception
  // handler, as an uncaught exception on any other thread does.
  void post(std::function<void()> work);
  // Lets the work already posted finish, drops later work, and joins the
  // threads (all but the calling one, when a pool thread calls it).
  void shutdown();

 private:
  // Shared with the threads, so a thread that outlives the pool object (the
  // one that shut it down) still has it.
  struct State {
    std::mutex lock;
    std::condition_variable wake;
    std::deque<std::function<void()>> work;
    bool stopping = false;
  };
  static void run(const std::shared_ptr<State>& state);

  std::shared_ptr<State> state_ = std::make_shared<State>();
  std::mutex threadsLock_;
  std::vector<std::thread> threads_;
};

// Work posted to a serial queue runs in order, one item at a time, on the
// pool's threads.
class NESerialQueue : public std::enable_shared_from_this<NESerialQueue> {
 public:
  explicit NESerialQueue(std::shared_ptr<NEWorkPool> pool) : pool_(std::move(pool)) {}

  void async(std::function<void()> work);

 private:
  void drain();

  std::shared_ptr<NEWorkPool> pool_;
  std::mutex lock_;
  std::deque<std::function<void()>> work_;
  bool scheduled_ = false;
};
