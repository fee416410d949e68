// The platform's unfair lock: a plain, non-recursive mutual-exclusion lock.
// Hold it with std::lock_guard (or std::unique_lock); nothing unlocks it by
// hand.
//
//   os_unfair_lock lock;
//   std::lock_guard guard(lock);
#pragma once

#include <mutex>

class os_unfair_lock {
 public:
  constexpr os_unfair_lock() noexcept = default;
  os_unfair_lock(const os_unfair_lock&) = delete;
  os_unfair_lock& operator=(const os_unfair_lock&) = delete;

  void lock() { mutex_.lock(); }
  bool try_lock() { return mutex_.try_lock(); }
  void unlock() { mutex_.unlock(); }

 private:
  std::mutex mutex_;
};
