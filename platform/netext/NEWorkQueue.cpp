/*
 * A fixed set of threads takes work from one shared deque, guarded by a mutex and a condition
 * variable. A serial queue keeps its own deque and has at most one drain task posted to the pool
 * at a time, so its items run in order, one after another.
 */
#include "netext/NEWorkQueue.h"

NEWorkPool::NEWorkPool(std::size_t threads) {
  // Each thread holds its own copy of the shared State, so the State outlives the pool object.
  for (std::size_t i = 0; i < threads; ++i) threads_.emplace_back([state = state_] { run(state); });
}

NEWorkPool::~NEWorkPool() { shutdown(); }

void NEWorkPool::post(std::function<void()> work) {
  {
    std::lock_guard lock(state_->lock);
    // Work posted after shutdown is dropped.
    if (state_->stopping) return;
    state_->work.push_back(std::move(work));
  }
  state_->wake.notify_one();
}

void NEWorkPool::shutdown() {
  {
    std::lock_guard lock(state_->lock);
    state_->stopping = true;
  }
  state_->wake.notify_all();
  std::vector<std::thread> threads;
  {
    std::lock_guard lock(threadsLock_);
    threads.swap(threads_);
  }
  for (std::thread& thread : threads) {
    // A pool thread that calls shutdown cannot join itself.
    if (thread.get_id() == std::this_thread::get_id()) {
      thread.detach();  // it finds the pool stopping once its current work returns
    } else {
      thread.join();
    }
  }
}

void NEWorkPool::run(const std::shared_ptr<State>& state) {
  for (;;) {
    std::function<void()> work;
    {
      std::unique_lock lock(state->lock);
      state->wake.wait(lock, [&] { return state->stopping || !state->work.empty(); });
      // Wakes on stopping, but queued work is still run before the thread returns.
      if (state->work.empty()) return;
      work = std::move(state->work.front());
      state->work.pop_front();
    }
    work();
  }
}

void NESerialQueue::async(std::function<void()> work) {
  {
    std::lock_guard lock(lock_);
    work_.push_back(std::move(work));
    // A drain already scheduled will pick up the new item.
    if (scheduled_) return;
    scheduled_ = true;
  }
  // shared_from_this keeps the queue alive until its drain ends, so the queue must be owned by a
  // shared_ptr.
  pool_->post([self = shared_from_this()] { self->drain(); });
}

void NESerialQueue::drain() {
  for (;;) {
    std::function<void()> work;
    {
      std::lock_guard lock(lock_);
      if (work_.empty()) {
        // Cleared under the same lock that async checks, so an item added afterwards schedules a
        // new drain.
        scheduled_ = false;
        return;
      }
      work = std::move(work_.front());
      work_.pop_front();
    }
    work();
  }
}
