// The framework's control socket: a Unix stream socket that only root, the
// framework's own user and members of the configured group may use (file
// mode and SO_PEERCRED both say so), served by one thread with epoll. It
// cuts the byte stream into frames, answers requests it cannot read with an
// error, and hands the others to its delegate; answers may be sent from any
// thread and are written without blocking the sender.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <span>
#include <thread>
#include <vector>

#include "base/Result.h"
#include "base/UniqueFd.h"
#include "netext/NEControlProtocol.h"
#include "netext/NEServiceConfig.h"

// The most clients served at once, and the most answer bytes queued for
// one client that does not read them (it is disconnected beyond that).
inline constexpr std::size_t kNEControlMaxConnections = 64;
inline constexpr std::size_t kNEControlMaxQueuedOutput = 8u << 20;

class NEControlServer {
 public:
  class Delegate {
   public:
    virtual ~Delegate() = default;
    // A request of a permitted client, on the server's thread; it must not
    // block.
    virtual void controlRequest(uint64_t connection, NEControlRequest request) = 0;
    // The connection is gone; later answers to it are dropped.
    virtual void controlConnectionClosed(uint64_t connection) = 0;
  };

  // Binds the socket (replacing a stale socket file, never a live socket or
  // another kind of file), sets its owner group and mode, and starts serving.
  static Result<std::unique_ptr<NEControlServer>> start(const NEServiceConfig& config, Delegate& delegate);
  // Stops serving, closes every connection and removes the socket file.
  ~NEControlServer();
  NEControlServer(const NEControlServer&) = delete;
  NEControlServer& operator=(const NEControlServer&) = delete;

  // Queues a frame for a connection; dropped when the connection is gone.
  void send(uint64_t connection, std::span<const uint8_t> frame);
  const std::string& socketPath() const { return socketPath_; }

 private:
  struct Connection;
  struct Key {
    explicit Key() = default;
  };

 public:
  NEControlServer(Key, const NEServiceConfig& config, Delegate& delegate) : config_(config), delegate_(delegate) {}

 private:
  Status listen();
  void run();
  void accept();
  bool permitted(int fd) const;
  void receive(const std::shared_ptr<Connection>& connection);
  void handleFrame(uint64_t id, std::span<const uint8_t> payload);
  void flush(Connection& connection);  // under lock_
  void close(uint64_t id);
  void sendErrorAndClose(int fd, const char* message);

  NEServiceConfig config_;
  Delegate& delegate_;
  std::string socketPath_;
  ino_t socketInode_ = 0;
  UniqueFd listener_;
  UniqueFd epoll_;
  UniqueFd wake_;
  std::thread thread_;
  std::atomic<bool> stopping_ = false;

  std::mutex lock_;  // guards connections_ and each connection's output
  std::map<uint64_t, std::shared_ptr<Connection>> connections_;
  uint64_t nextId_ = 2;  // 0 and 1 mark the listener and the wake-up event in epoll
};
