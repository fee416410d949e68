// Test helpers for code that logs: a temporary folder that removes itself,
// and a reader of the unified log that the oslog layer is pointed at for the
// capture's lifetime (a datagram socket inside its own temporary folder).
#pragma once

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "base/UniqueFd.h"
#include "oslog/oslog.h"
#include "support/TemporaryFolder.h"

// The logging tests' name for a temporary folder.
using TempDir = TemporaryFolder;

inline std::string readFileText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

inline void writeFileText(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

class UnifiedLogCapture {
 public:
  UnifiedLogCapture() {
    const std::string path = dir_.file("oslog.sock");
    socket_.reset(::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    if (::bind(socket_.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
      ADD_FAILURE() << "bind " << path << ": " << std::strerror(errno);
    }
    os_log_set_destination(path);
    resumeReading();
  }
  ~UnifiedLogCapture() {
    os_log_set_destination("");
    pauseReading();
  }
  UnifiedLogCapture(const UnifiedLogCapture&) = delete;
  UnifiedLogCapture& operator=(const UnifiedLogCapture&) = delete;

  // Every entry so far, once at least `count` have arrived or two seconds
  // have passed.
  std::vector<std::string> waitFor(std::size_t count) {
    std::unique_lock lock(mutex_);
    arrived_.wait_for(lock, std::chrono::seconds(2), [&] { return entries_.size() >= count; });
    return entries_;
  }
  // Every entry so far, after a short pause for stragglers; for checking
  // that nothing more arrived.
  std::vector<std::string> settled() {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    std::lock_guard lock(mutex_);
    return entries_;
  }
  // Stops the reader thread, so that the process can fork safely (a thread
  // inside the allocator at the fork would leave the child deadlocked).
  // Entries wait in the socket meanwhile, up to its queue's length.
  void pauseReading() {
    if (!reader_.joinable()) return;
    stop_ = true;
    reader_.join();
  }
  void resumeReading() {
    stop_ = false;
    reader_ = std::thread([this] { drain(); });
  }

  void clear() {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    std::lock_guard lock(mutex_);
    entries_.clear();
  }

 private:
  void drain() {
    std::vector<char> buffer(1 << 17);
    for (;;) {
      pollfd ready{socket_.get(), POLLIN, 0};
      if (::poll(&ready, 1, 20) <= 0) {
        if (stop_) return;
        continue;
      }
      const ssize_t length = ::recv(socket_.get(), buffer.data(), buffer.size(), MSG_DONTWAIT);
      if (length < 0) continue;
      std::lock_guard lock(mutex_);
      entries_.emplace_back(buffer.data(), static_cast<std::size_t>(length));
      arrived_.notify_all();
    }
  }

  TempDir dir_;
  UniqueFd socket_;
  std::mutex mutex_;
  std::condition_variable arrived_;
  std::vector<std::string> entries_;
  std::atomic<bool> stop_{false};
  std::thread reader_;
};
