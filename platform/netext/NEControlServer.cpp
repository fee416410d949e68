/*
 * Runs the framework's control socket on a DispatchLoop. listen binds the socket under a temporary
 * name, sets its owner and mode, then renames it into place; serve watches it, and accept admits
 * each client after checking SO_PEERCRED, its groups and the free connection slots. Each admitted
 * Connection is keyed by a rising id. It reads bytes through its NEFrameReader, hands decoded
 * requests to the delegate and answers unreadable ones itself, while answers wait in an output
 * queue that flush drains as the socket takes them. A request time limit, told apart by
 * generation, closes stalled clients, and close updates the per-user counts and tells the
 * delegate.
 */
#include "netext/NEControlServer.h"

#include <fcntl.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>

#include "foundation/NSLog.h"
#include "netext/NEErrors.h"

namespace {

// Root and the framework's own user: always let in, never counted against
// the connection slots.
bool isPrivileged(uid_t uid) { return uid == 0 || uid == geteuid(); }

// Each recv asks for up to 64 KiB; receive loops until the socket has nothing more, so a larger
// burst just takes several reads.
constexpr std::size_t kReadChunk = 64 * 1024;
// How long accepting rests when the process is out of descriptors.
constexpr auto kAcceptPause = std::chrono::milliseconds(250);
// EPOLLRDHUP wakes the loop when the client shuts its writing side, so receive sees recv return 0
// and closes the connection.
constexpr uint32_t kInputEvents = EPOLLIN | EPOLLRDHUP;

std::optional<sockaddr_un> unixAddress(const std::string& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // The path must be shorter than sun_path so the zeroed address keeps a terminating zero byte; on
  // Linux, where sun_path holds 108 bytes, a 107-byte path fits while a 108-byte one is refused,
  // as is an empty one.
  if (path.empty() || path.size() >= sizeof address.sun_path) return std::nullopt;
  std::memcpy(address.sun_path, path.data(), path.size());
  return address;
}

// True when something accepts connections at the path.
bool someoneServes(const sockaddr_un& address) {
  // A successful connect means a listener is bound there; a refused one, a socket file nobody
  // listens on, gives false, which bindAndListen takes as a stale file it may remove.
  UniqueFd probe(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  return probe && connect(probe.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
}

// Asks for the peer's supplementary groups with room for 64; on ERANGE the kernel sets length to
// the size it needs and the loop retries with that many, e.g. a peer in 100 groups gets a second
// call with 100 slots. Any other failure, or a length that does not grow, yields an empty list, so
// only the primary group can then admit the peer.
std::vector<gid_t> peerGroups(int fd) {
  std::vector<gid_t> groups(64);
  for (;;) {
    socklen_t length = static_cast<socklen_t>(groups.size() * sizeof(gid_t));
    if (getsockopt(fd, SOL_SOCKET, SO_PEERGROUPS, groups.data(), &length) == 0) {
      groups.resize(length / sizeof(gid_t));
      return groups;
    }
    if (errno != ERANGE || length / sizeof(gid_t) <= groups.size()) return {};
    groups.resize(length / sizeof(gid_t));
  }
}

// Failures meaning the process or system is out of descriptors or memory; accept pauses on these
// instead of retrying at once.
bool outOfDescriptors(int error) { return error == EMFILE || error == ENFILE || error == ENOBUFS || error == ENOMEM; }

}  // namespace

// One accepted client: its kernel credentials, its watch id on the loop, the frame reader for
// incoming bytes and the outgoing byte queue, whose first outSent bytes are already written.
struct NEControlServer::Connection {
  uint64_t id = 0;
  UniqueFd fd;
  NEControlPeer peer;
  uint64_t watch = 0;
  NEFrameReader reader;
  std::vector<uint8_t> out;
  std::size_t outSent = 0;
  // Mirrors whether EPOLLOUT is part of the watch, so flush changes the watch only when the queue
  // goes from empty to waiting or back.
  bool watchingOutput = false;
  // Whether the client owes a whole request within the time limit, and
  // which arming of that limit counts.
  bool awaitingRequest = false;
  uint64_t limitGeneration = 0;
};

Result<std::shared_ptr<NEControlServer>> NEControlServer::listen(const NEServiceConfig& config, DispatchLoop& loop,
                                                                 Delegate& delegate) {
  // The private Key lets only listen construct the server; it is shared because every loop
  // callback holds a weak_from_this pointer and does nothing once the server is gone.
  auto server = std::make_shared<NEControlServer>(Key(), config, loop, delegate);
  if (Status listening = server->bindAndListen(); !listening) return listening.error();
  return server;
}

NEControlServer::NEControlServer(Key, const NEServiceConfig& config, DispatchLoop& loop, Delegate& delegate)
    : config_(config), loop_(loop), delegate_(delegate) {}

NEControlServer::~NEControlServer() {
  if (listenerWatch_ != 0) loop_.unwatch(listenerWatch_, listener_.get());
  // Connections are unwatched before they are dropped; the delegate is not told of these closings.
  for (auto& [id, connection] : connections_) loop_.unwatch(connection->watch, connection->fd.get());
  connections_.clear();
  // Remove the socket file only while it is still the one this server bound.
  struct stat status {};
  if (socketInode_ != 0 && lstat(socketPath_.c_str(), &status) == 0 && status.st_ino == socketInode_) {
    unlink(socketPath_.c_str());
  }
}

Status NEControlServer::bindAndListen() {
  socketPath_ = config_.socketPath;
  auto address = unixAddress(socketPath_);
  if (!address) return ErrnoError{ENAMETOOLONG, "control socket path \"" + socketPath_ + "\""};

  const std::filesystem::path folder = std::filesystem::path(socketPath_).parent_path();
  // Only the last folder level is created; an existing folder is accepted, while a missing parent
  // makes mkdir fail.
  if (!folder.empty() && mkdir(folder.c_str(), 0755) != 0 && errno != EEXIST) {
    return ErrnoError::fromErrno("create the folder " + folder.string());
  }
  struct stat existing {};
  if (lstat(socketPath_.c_str(), &existing) == 0) {
    // A regular file or folder at the path is never removed.
    if (!S_ISSOCK(existing.st_mode)) return ErrnoError{EEXIST, "a file that is not a socket is at " + socketPath_};
    if (someoneServes(*address)) return ErrnoError{EADDRINUSE, "another service answers at " + socketPath_};
    unlink(socketPath_.c_str());  // a stale socket of an earlier run
  }

  // The socket is bound, given its owner and mode, and listening under a
  // temporary name, then renamed into place: a client that sees the path can
  // connect at once, and nobody ever sees it with other permissions.
  const std::string bindingPath = socketPath_ + ".binding";
  auto bindingAddress = unixAddress(bindingPath);
  if (!bindingAddress) return ErrnoError{ENAMETOOLONG, "control socket path \"" + bindingPath + "\""};
  // A leftover .binding socket from an interrupted run would make bind fail, so it is removed
  // first.
  unlink(bindingPath.c_str());
  listener_.reset(socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
  if (!listener_) return ErrnoError::fromErrno("create the control socket");
  if (bind(listener_.get(), reinterpret_cast<const sockaddr*>(&*bindingAddress), sizeof *bindingAddress) != 0) {
    return ErrnoError::fromErrno("bind the control socket to " + bindingPath);
  }
  // Root (or this service's user) owns it; the group may use it; nobody else.
  const gid_t group = config_.group.value_or(getegid());
  if (chown(bindingPath.c_str(), geteuid(), group) != 0) return ErrnoError::fromErrno("chown " + bindingPath);
  // With a configured group its members may connect (0660); without one only the owner may (0600),
  // and permittedPeer then admits only privileged users.
  if (chmod(bindingPath.c_str(), config_.group ? 0660 : 0600) != 0)
    return ErrnoError::fromErrno("chmod " + bindingPath);
  // Up to 64 pending clients wait in the backlog until serve starts accepting.
  if (::listen(listener_.get(), 64) != 0) return ErrnoError::fromErrno("listen on " + bindingPath);
  // rename replaces the path in one step, so a client never finds it missing or with the temporary
  // permissions.
  if (rename(bindingPath.c_str(), socketPath_.c_str()) != 0) {
    return ErrnoError::fromErrno("move the control socket to " + socketPath_);
  }
  struct stat bound {};
  // The inode lets the destructor tell this socket apart from one a later server has put at the
  // same path.
  if (lstat(socketPath_.c_str(), &bound) == 0) socketInode_ = bound.st_ino;
  return Ok{};
}

Status NEControlServer::serve() {
  auto watch = loop_.watch(listener_.get(), EPOLLIN, [weak = weak_from_this()](uint32_t) {
    if (auto self = weak.lock()) self->accept();
  });
  if (!watch) return watch.error();
  listenerWatch_ = watch.value();
  return Ok{};
}

void NEControlServer::accept() {
  // Loops until accept4 finds no waiting client or accepting is paused; a paused server stops here
  // even with clients still queued.
  while (!acceptPaused_) {
    UniqueFd fd(accept4(listener_.get(), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC));
    if (!fd) {
      if (outOfDescriptors(errno)) pauseAccepting(errno);
      return;  // EAGAIN, or a client that gave up before being accepted
    }
    auto peer = permittedPeer(fd.get());
    if (!peer) {
      // A refused client gets one non-blocking error frame; its descriptor then closes when fd is
      // left behind at the continue.
      sendErrorAndClose(fd.get(), "Only root and members of the tunnel framework's group may use it");
      continue;
    }
    if (!hasSlotFor(*peer)) {
      sendErrorAndClose(fd.get(), "The tunnel framework serves too many clients");
      continue;
    }
    auto connection = std::make_unique<Connection>();
    connection->id = nextId_++;
    connection->fd = std::move(fd);
    connection->peer = *peer;
    // The callback captures the id, not a pointer, so an event for a connection closed meanwhile
    // is found missing in connections_ and ignored.
    auto watch = loop_.watch(connection->fd.get(), kInputEvents,
                             [weak = weak_from_this(), id = connection->id](uint32_t events) {
                               if (auto self = weak.lock()) self->onEvents(id, events);
                             });
    // If the watch cannot be set up the client is dropped without an answer, and accepting pauses
    // when the cause was a lack of descriptors.
    if (!watch) {
      if (outOfDescriptors(watch.error().error)) pauseAccepting(watch.error().error);
      continue;
    }
    connection->watch = watch.value();
    // Only unprivileged peers are counted, which is why close finds no entry for privileged ones.
    if (!isPrivileged(peer->uid)) {
      ++connectionsPerUser_[peer->uid];
      ++limitedConnections_;
    }
    Connection& added = *connections_.emplace(connection->id, std::move(connection)).first->second;
    // Arms the request time limit at once, so a client that connects and sends nothing is closed
    // when it passes.
    awaitRequest(added);
  }
}

// The listener stays readable while clients wait: rather than fail again at
// once, rest a moment and try again.
void NEControlServer::pauseAccepting(int error) {
  NSLog("NETunnel: cannot accept a client, the process is out of file descriptors (%s); accepting again in %d ms",
        std::strerror(error), static_cast<int>(kAcceptPause.count()));
  acceptPaused_ = true;
  // Zero events keeps the listener registered but silent, so the loop stops waking for clients
  // still in the backlog until the timer restores EPOLLIN.
  [[maybe_unused]] Status paused = loop_.changeWatch(listenerWatch_, listener_.get(), 0);
  loop_.asyncAfter(kAcceptPause, [weak = weak_from_this()] {
    auto self = weak.lock();
    if (!self) return;
    self->acceptPaused_ = false;
    [[maybe_unused]] Status resumed = self->loop_.changeWatch(self->listenerWatch_, self->listener_.get(), EPOLLIN);
  });
}

std::optional<NEControlPeer> NEControlServer::permittedPeer(int fd) const {
  ucred credentials{};
  socklen_t length = sizeof credentials;
  // SO_PEERCRED gives the credentials the client had when it connected; any failure to read them
  // refuses the client.
  if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0 || length != sizeof credentials) {
    return std::nullopt;
  }
  const NEControlPeer peer{credentials.pid, credentials.uid, credentials.gid};
  if (isPrivileged(peer.uid)) return peer;
  if (!config_.group) return std::nullopt;
  if (peer.gid == *config_.group) return peer;
  // Supplementary groups are looked up only when the primary group does not already match.
  const std::vector<gid_t> groups = peerGroups(fd);
  if (std::find(groups.begin(), groups.end(), *config_.group) != groups.end()) return peer;
  return std::nullopt;
}

// Root and the framework's own user are never turned away; other users
// share the slots, each up to its share.
bool NEControlServer::hasSlotFor(const NEControlPeer& peer) const {
  if (isPrivileged(peer.uid)) return true;
  // E.g. with 64 slots and 16 per user, a user holding 16 connections is refused, and so is every
  // unprivileged user once 64 unprivileged connections are open, whoever holds them.
  if (limitedConnections_ >= kNEControlMaxConnections) return false;
  auto held = connectionsPerUser_.find(peer.uid);
  return held == connectionsPerUser_.end() || held->second < kNEControlMaxConnectionsPerUser;
}

void NEControlServer::sendErrorAndClose(int fd, const char* message) {
  NEControlAnswer answer;
  answer.error = NETunnelError(NETunnelErrorNotPermitted, message);
  const std::vector<uint8_t> frame = NEEncodeControlAnswer(answer);
  // Best effort: a full socket buffer or a vanished client simply loses the message, and the
  // caller never waits.
  [[maybe_unused]] ssize_t sent = ::send(fd, frame.data(), frame.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
}

void NEControlServer::onEvents(uint64_t id, uint32_t events) {
  auto found = connections_.find(id);
  if (found == connections_.end()) return;
  Connection& connection = *found->second;
  // flush runs first because it never closes the connection, whereas receive may erase it and
  // leave the reference dangling.
  if (events & EPOLLOUT) flush(connection);
  if (events & (EPOLLIN | EPOLLHUP | EPOLLERR | EPOLLRDHUP)) receive(connection);
}

void NEControlServer::receive(Connection& connection) {
  const uint64_t id = connection.id;
  std::vector<uint8_t> chunk(kReadChunk);
  for (;;) {
    const ssize_t got = recv(connection.fd.get(), chunk.data(), chunk.size(), MSG_DONTWAIT);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
    // recv returning 0 is the client's end of stream; any error other than EINTR or EAGAIN also
    // ends the connection.
    if (got <= 0) {
      close(id);
      return;
    }
    bool completed = false;
    connection.reader.append(std::span(chunk.data(), static_cast<std::size_t>(got)));
    while (auto payload = connection.reader.next()) {
      completed = true;
      // Frames are handled in arrival order; one chunk may carry several whole requests, and a
      // partial one stays in the reader.
      handleFrame(id, *payload);
      // The delegate's answer may have found the connection broken.
      if (!connections_.contains(id)) return;
    }
    if (connection.reader.failed()) {
      NEControlAnswer answer;
      answer.error = NETunnelError(NETunnelErrorInvalidRequest,
                                   "A control message must be 1 byte to 1 MiB long; the connection is closed");
      sendNow(id, NEEncodeControlAnswer(answer));  // after any answer queued before it
      close(id);
      return;
    }
    // A whole request restarts the clock for the next one; bytes of a
    // request begun now start it.
    if (completed) connection.awaitingRequest = false;
    // E.g. a client sends one whole request and half of a second: completed clears the flag, then
    // the pending half arms a new limit, so the second must finish in time.
    if (connection.reader.pending() > 0 && !connection.awaitingRequest) awaitRequest(connection);
  }
}

void NEControlServer::awaitRequest(Connection& connection) {
  connection.awaitingRequest = true;
  // Each arming bumps the generation, so a timer from an earlier arming finds another number and
  // does nothing: connecting arms 1, the next begun request arms 2, and timer 1 firing later is
  // ignored.
  const uint64_t generation = ++connection.limitGeneration;
  loop_.asyncAfter(config_.requestTimeLimit, [weak = weak_from_this(), id = connection.id, generation] {
    if (auto self = weak.lock()) self->requestTimeLimitPassed(id, generation);
  });
}

void NEControlServer::requestTimeLimitPassed(uint64_t id, uint64_t generation) {
  auto found = connections_.find(id);
  if (found == connections_.end()) return;
  Connection& connection = *found->second;
  // A timer also does nothing once the client has completed a request and has no partial one
  // pending.
  if (!connection.awaitingRequest || connection.limitGeneration != generation) return;
  NEControlAnswer answer;
  answer.error =
      NETunnelError(NETunnelErrorInvalidRequest, "No whole request arrived in time; the connection is closed");
  sendNow(id, NEEncodeControlAnswer(answer));
  close(id);
}

void NEControlServer::handleFrame(uint64_t id, std::span<const uint8_t> payload) {
  auto decoded = NEDecodeControlRequest(payload);
  if (auto* request = std::get_if<NEControlRequest>(&decoded)) {
    // at cannot miss here because receive checks that the connection still exists before each
    // frame; the request is moved to the delegate, which answers later through send.
    delegate_.controlRequest(id, connections_.at(id)->peer, std::move(*request));
    return;
  }
  const auto& refusal = std::get<NEControlRequestError>(decoded);
  NEControlAnswer answer;
  // The refusal carries the request's serial when the decoder could read one, so the client can
  // match it to its request; otherwise it is 0.
  answer.serial = refusal.serial;
  answer.error = NETunnelError(NETunnelErrorInvalidRequest, refusal.reason);
  sendNow(id, NEEncodeControlAnswer(answer));
}

void NEControlServer::send(uint64_t id, std::vector<uint8_t> frame) {
  // The frame moves into the task and is written on the loop's thread, the only thread touching
  // the connection map; a server already destroyed drops it.
  loop_.async([weak = weak_from_this(), id, frame = std::move(frame)] {
    if (auto self = weak.lock()) self->sendNow(id, frame);
  });
}

void NEControlServer::sendNow(uint64_t id, std::span<const uint8_t> frame) {
  auto found = connections_.find(id);
  if (found == connections_.end()) return;
  Connection& connection = *found->second;
  // Only unsent bytes count toward the 8 MiB cap: with 10 MiB queued and 9 MiB of it sent, a 2 MiB
  // frame brings the unsent total to 3 MiB and is accepted.
  if (connection.out.size() - connection.outSent + frame.size() > kNEControlMaxQueuedOutput) {
    // A client that reads nothing: cut it off; the loop sees the hang-up
    // and lets go of the connection.
    shutdown(connection.fd.get(), SHUT_RDWR);
    return;
  }
  // The sent prefix stays until the whole queue is written, so the buffer empties only when flush
  // has sent everything.
  connection.out.insert(connection.out.end(), frame.begin(), frame.end());
  flush(connection);
}

void NEControlServer::flush(Connection& connection) {
  while (connection.outSent < connection.out.size()) {
    const ssize_t sent = ::send(connection.fd.get(), connection.out.data() + connection.outSent,
                                connection.out.size() - connection.outSent, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (sent < 0 && errno == EINTR) continue;
    // A zero or negative result stops without closing: after EAGAIN, EPOLLOUT resumes the writing,
    // and a broken socket reports a hang-up that receive acts on.
    if (sent <= 0) break;  // full (EAGAIN) or broken; the loop learns which
    connection.outSent += static_cast<std::size_t>(sent);
  }
  if (connection.outSent == connection.out.size()) {
    connection.out.clear();
    connection.outSent = 0;
  }
  const bool waiting = !connection.out.empty();
  if (waiting != connection.watchingOutput) {
    [[maybe_unused]] Status changed =
        loop_.changeWatch(connection.watch, connection.fd.get(), kInputEvents | (waiting ? EPOLLOUT : 0u));
    connection.watchingOutput = waiting;
  }
}

void NEControlServer::close(uint64_t id) {
  auto found = connections_.find(id);
  if (found == connections_.end()) return;
  // The peer is copied because erasing the entry destroys the Connection it lives in.
  const NEControlPeer peer = found->second->peer;
  loop_.unwatch(found->second->watch, found->second->fd.get());
  connections_.erase(found);  // closes the descriptor
  // Privileged peers were never counted, so nothing is found for them and the shared total stays;
  // an unprivileged user's entry goes when its last connection closes.
  if (auto held = connectionsPerUser_.find(peer.uid); held != connectionsPerUser_.end()) {
    --limitedConnections_;
    if (--held->second == 0) connectionsPerUser_.erase(held);
  }
  // The delegate is told last, once the connection is gone, so an answer it sends for this id is
  // dropped by sendNow.
  delegate_.controlConnectionClosed(id);
}
