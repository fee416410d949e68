// The framework's control socket: a Unix stream socket that only root, the
// framework's own user and members of the configured group may use (file
// mode and SO_PEERCRED both say so), served from a DispatchLoop (the main
// loop in the helper). It cuts the byte stream into frames, answers requests
// it cannot read with an error, and hands the others, with the client's
// credentials, to its delegate on the loop's thread.
//
// No client can hold the service up for others: a connection that has not
// sent a whole request within the request time limit (after connecting, or
// once a request has begun) is closed, and users other than root and the
// framework's own user hold at most kNEControlMaxConnectionsPerUser of the
// kNEControlMaxConnections slots. When the process is out of descriptors,
// accepting pauses for a moment instead of failing again at once.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "base/Result.h"
#include "base/UniqueFd.h"
#include "dispatch/DispatchLoop.h"
#include "netext/NEControlProtocol.h"
#include "netext/NEServiceConfig.h"

// The most clients of users other than root and the framework's own user
// served at once, the share of them one such user may hold, and the most
// answer bytes queued for one client that does not read them (it is
// disconnected beyond that).
inline constexpr std::size_t kNEControlMaxConnections = 64;
inline constexpr std::size_t kNEControlMaxConnectionsPerUser = 16;
inline constexpr std::size_t kNEControlMaxQueuedOutput = 8u << 20;

// Who is at the other end of a control connection, as the kernel says.
struct NEControlPeer {
  pid_t pid = 0;
  uid_t uid = 0;
  gid_t gid = 0;
};

class NEControlServer : public std::enable_shared_from_this<NEControlServer> {
 public:
  class Delegate {
   public:
    virtual ~Delegate() = default;
    // A request of a permitted client, on the loop's thread; it must not
    // block.
    virtual void controlRequest(uint64_t connection, const NEControlPeer& peer, NEControlRequest request) = 0;
    // The connection is gone; later answers to it are dropped.
    virtual void controlConnectionClosed(uint64_t connection) = 0;
  };

  // Binds the socket (replacing a stale socket file, never a live socket or
  // another kind of file), sets its owner group and mode and listens, but
  // serves nobody yet: clients wait in the backlog until `serve`.
  static Result<std::shared_ptr<NEControlServer>> listen(const NEServiceConfig& config, DispatchLoop& loop,
                                                         Delegate& delegate);
  // Closes every connection and removes the socket file. Once serving, it
  // must be destroyed on the loop's thread.
  ~NEControlServer();
  NEControlServer(const NEControlServer&) = delete;
  NEControlServer& operator=(const NEControlServer&) = delete;

  // Starts serving, from the loop.
  Status serve();
  // Queues a frame for a connection; dropped when the connection is gone.
  // Callable from any thread: the frame is written on the loop's thread.
  void send(uint64_t connection, std::vector<uint8_t> frame);
  const std::string& socketPath() const { return socketPath_; }

 private:
  struct Connection;
  struct Key {
    explicit Key() = default;
  };

 public:
  NEControlServer(Key, const NEServiceConfig& config, DispatchLoop& loop, Delegate& delegate);

 private:
  Status bindAndListen();
  void accept();
  void pauseAccepting(int error);
  std::optional<NEControlPeer> permittedPeer(int fd) const;
  bool hasSlotFor(const NEControlPeer& peer) const;
  void onEvents(uint64_t id, uint32_t events);
  void receive(Connection& connection);
  void handleFrame(uint64_t id, std::span<const uint8_t> payload);
  void awaitRequest(Connection& connection);
  void requestTimeLimitPassed(uint64_t id, uint64_t generation);
  void sendNow(uint64_t id, std::span<const uint8_t> frame);
  void flush(Connection& connection);
  void close(uint64_t id);
  void sendErrorAndClose(int fd, const char* message);

  NEServiceConfig config_;
  DispatchLoop& loop_;
  Delegate& delegate_;
  std::string socketPath_;
  ino_t socketInode_ = 0;
  UniqueFd listener_;
  uint64_t listenerWatch_ = 0;
  bool acceptPaused_ = false;

  // Touched on the loop's thread only (once serving), so without a lock.
  std::map<uint64_t, std::unique_ptr<Connection>> connections_;
  std::map<uid_t, std::size_t> connectionsPerUser_;  // users other than root
  std::size_t limitedConnections_ = 0;               // their sum
  uint64_t nextId_ = 1;
};
