#include "netext/NEControlServer.h"

#include <fcntl.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <filesystem>

#include "foundation/NSLog.h"
#include "netext/NEErrors.h"

namespace {

constexpr uint64_t kListenerTag = 0;
constexpr uint64_t kWakeTag = 1;
constexpr std::size_t kReadChunk = 64 * 1024;

std::optional<sockaddr_un> unixAddress(const std::string& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (path.empty() || path.size() >= sizeof address.sun_path) return std::nullopt;
  std::memcpy(address.sun_path, path.data(), path.size());
  return address;
}

// True when something accepts connections at the path.
bool someoneServes(const sockaddr_un& address) {
  UniqueFd probe(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  return probe && connect(probe.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
}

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

}  // namespace

struct NEControlServer::Connection {
  uint64_t id = 0;
  UniqueFd fd;
  NEFrameReader reader;      // the server thread's only
  std::vector<uint8_t> out;  // under lock_
  std::size_t outSent = 0;
  bool watchingOutput = false;
};

Result<std::unique_ptr<NEControlServer>> NEControlServer::start(const NEServiceConfig& config, Delegate& delegate) {
  auto server = std::make_unique<NEControlServer>(Key(), config, delegate);
  if (Status listening = server->listen(); !listening) return listening.error();
  server->thread_ = std::thread([raw = server.get()] { raw->run(); });
  return server;
}

NEControlServer::~NEControlServer() {
  stopping_ = true;
  if (wake_) {
    const uint64_t one = 1;
    [[maybe_unused]] ssize_t written = write(wake_.get(), &one, sizeof one);
  }
  if (thread_.joinable()) thread_.join();
  {
    std::lock_guard lock(lock_);
    connections_.clear();
  }
  // Remove the socket file only while it is still the one this server bound.
  struct stat status {};
  if (socketInode_ != 0 && lstat(socketPath_.c_str(), &status) == 0 && status.st_ino == socketInode_) {
    unlink(socketPath_.c_str());
  }
}

Status NEControlServer::listen() {
  socketPath_ = config_.socketPath;
  auto address = unixAddress(socketPath_);
  if (!address) return ErrnoError{ENAMETOOLONG, "control socket path \"" + socketPath_ + "\""};

  const std::filesystem::path folder = std::filesystem::path(socketPath_).parent_path();
  if (!folder.empty() && mkdir(folder.c_str(), 0755) != 0 && errno != EEXIST) {
    return ErrnoError::fromErrno("create the folder " + folder.string());
  }
  struct stat existing {};
  if (lstat(socketPath_.c_str(), &existing) == 0) {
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
  unlink(bindingPath.c_str());
  listener_.reset(socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
  if (!listener_) return ErrnoError::fromErrno("create the control socket");
  if (bind(listener_.get(), reinterpret_cast<const sockaddr*>(&*bindingAddress), sizeof *bindingAddress) != 0) {
    return ErrnoError::fromErrno("bind the control socket to " + bindingPath);
  }
  // Root (or this service's user) owns it; the group may use it; nobody else.
  const gid_t group = config_.group.value_or(getegid());
  if (chown(bindingPath.c_str(), geteuid(), group) != 0) return ErrnoError::fromErrno("chown " + bindingPath);
  if (chmod(bindingPath.c_str(), config_.group ? 0660 : 0600) != 0) return ErrnoError::fromErrno("chmod " + bindingPath);
  if (::listen(listener_.get(), 16) != 0) return ErrnoError::fromErrno("listen on " + bindingPath);
  if (rename(bindingPath.c_str(), socketPath_.c_str()) != 0) {
    return ErrnoError::fromErrno("move the control socket to " + socketPath_);
  }
  struct stat bound {};
  if (lstat(socketPath_.c_str(), &bound) == 0) socketInode_ = bound.st_ino;

  epoll_.reset(epoll_create1(EPOLL_CLOEXEC));
  wake_.reset(eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC));
  if (!epoll_ || !wake_) return ErrnoError::fromErrno("create the control loop");
  epoll_event listenEvent{EPOLLIN, {.u64 = kListenerTag}};
  epoll_event wakeEvent{EPOLLIN, {.u64 = kWakeTag}};
  if (epoll_ctl(epoll_.get(), EPOLL_CTL_ADD, listener_.get(), &listenEvent) != 0 ||
      epoll_ctl(epoll_.get(), EPOLL_CTL_ADD, wake_.get(), &wakeEvent) != 0) {
    return ErrnoError::fromErrno("watch the control socket");
  }
  return Ok{};
}

void NEControlServer::run() {
  std::array<epoll_event, 32> events{};
  while (!stopping_) {
    const int count = epoll_wait(epoll_.get(), events.data(), static_cast<int>(events.size()), -1);
    if (count < 0) {
      if (errno == EINTR) continue;
      NSLog("NETunnel: the control loop failed: %s", std::strerror(errno));
      return;
    }
    for (int i = 0; i < count && !stopping_; ++i) {
      const uint64_t tag = events[i].data.u64;
      if (tag == kListenerTag) {
        accept();
        continue;
      }
      if (tag == kWakeTag) continue;
      std::shared_ptr<Connection> connection;
      {
        std::lock_guard lock(lock_);
        auto found = connections_.find(tag);
        if (found == connections_.end()) continue;
        connection = found->second;
        if (events[i].events & EPOLLOUT) flush(*connection);
      }
      if (events[i].events & (EPOLLIN | EPOLLHUP | EPOLLERR | EPOLLRDHUP)) receive(connection);
    }
  }
}

void NEControlServer::accept() {
  for (;;) {
    UniqueFd fd(accept4(listener_.get(), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC));
    if (!fd) return;  // EAGAIN, or a client that gave up before being accepted
    if (!permitted(fd.get())) {
      sendErrorAndClose(fd.get(), "Only root and members of the tunnel framework's group may use it");
      continue;
    }
    std::lock_guard lock(lock_);
    if (connections_.size() >= kNEControlMaxConnections) {
      sendErrorAndClose(fd.get(), "The tunnel framework serves too many clients");
      continue;
    }
    auto connection = std::make_shared<Connection>();
    connection->id = nextId_++;
    connection->fd = std::move(fd);
    epoll_event event{EPOLLIN | EPOLLRDHUP, {.u64 = connection->id}};
    if (epoll_ctl(epoll_.get(), EPOLL_CTL_ADD, connection->fd.get(), &event) != 0) continue;
    connections_.emplace(connection->id, std::move(connection));
  }
}

bool NEControlServer::permitted(int fd) const {
  ucred peer{};
  socklen_t length = sizeof peer;
  if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &length) != 0 || length != sizeof peer) return false;
  if (peer.uid == 0 || peer.uid == geteuid()) return true;
  if (!config_.group) return false;
  if (peer.gid == *config_.group) return true;
  const std::vector<gid_t> groups = peerGroups(fd);
  return std::find(groups.begin(), groups.end(), *config_.group) != groups.end();
}

void NEControlServer::sendErrorAndClose(int fd, const char* message) {
  NEControlAnswer answer;
  answer.error = NETunnelError(NETunnelErrorNotPermitted, message);
  const std::vector<uint8_t> frame = NEEncodeControlAnswer(answer);
  [[maybe_unused]] ssize_t sent = ::send(fd, frame.data(), frame.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
}

void NEControlServer::receive(const std::shared_ptr<Connection>& connection) {
  std::vector<uint8_t> chunk(kReadChunk);
  for (;;) {
    const ssize_t got = recv(connection->fd.get(), chunk.data(), chunk.size(), MSG_DONTWAIT);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
    if (got <= 0) {
      close(connection->id);
      return;
    }
    connection->reader.append(std::span(chunk.data(), static_cast<std::size_t>(got)));
    while (auto payload = connection->reader.next()) handleFrame(connection->id, *payload);
    if (connection->reader.failed()) {
      NEControlAnswer answer;
      answer.error = NETunnelError(NETunnelErrorInvalidRequest,
                                   "A control message must be 1 byte to 1 MiB long; the connection is closed");
      send(connection->id, NEEncodeControlAnswer(answer));  // after any answer queued before it
      close(connection->id);
      return;
    }
  }
}

void NEControlServer::handleFrame(uint64_t id, std::span<const uint8_t> payload) {
  auto decoded = NEDecodeControlRequest(payload);
  if (auto* request = std::get_if<NEControlRequest>(&decoded)) {
    delegate_.controlRequest(id, std::move(*request));
    return;
  }
  const auto& refusal = std::get<NEControlRequestError>(decoded);
  NEControlAnswer answer;
  answer.serial = refusal.serial;
  answer.error = NETunnelError(NETunnelErrorInvalidRequest, refusal.reason);
  send(id, NEEncodeControlAnswer(answer));
}

void NEControlServer::send(uint64_t id, std::span<const uint8_t> frame) {
  std::lock_guard lock(lock_);
  auto found = connections_.find(id);
  if (found == connections_.end()) return;
  Connection& connection = *found->second;
  if (connection.out.size() - connection.outSent + frame.size() > kNEControlMaxQueuedOutput) {
    // A client that reads nothing: cut it off; the server thread sees the
    // hang-up and lets go of the connection.
    shutdown(connection.fd.get(), SHUT_RDWR);
    return;
  }
  connection.out.insert(connection.out.end(), frame.begin(), frame.end());
  flush(connection);
}

void NEControlServer::flush(Connection& connection) {
  while (connection.outSent < connection.out.size()) {
    const ssize_t sent = ::send(connection.fd.get(), connection.out.data() + connection.outSent,
                                connection.out.size() - connection.outSent, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (sent < 0 && errno == EINTR) continue;
    if (sent <= 0) break;  // full (EAGAIN) or broken; the server thread learns which
    connection.outSent += static_cast<std::size_t>(sent);
  }
  if (connection.outSent == connection.out.size()) {
    connection.out.clear();
    connection.outSent = 0;
  }
  const bool waiting = !connection.out.empty();
  if (waiting != connection.watchingOutput) {
    epoll_event event{EPOLLIN | EPOLLRDHUP | (waiting ? EPOLLOUT : 0u), {.u64 = connection.id}};
    epoll_ctl(epoll_.get(), EPOLL_CTL_MOD, connection.fd.get(), &event);
    connection.watchingOutput = waiting;
  }
}

void NEControlServer::close(uint64_t id) {
  {
    std::lock_guard lock(lock_);
    auto found = connections_.find(id);
    if (found == connections_.end()) return;
    epoll_ctl(epoll_.get(), EPOLL_CTL_DEL, found->second->fd.get(), nullptr);
    connections_.erase(found);  // closes the descriptor
  }
  delegate_.controlConnectionClosed(id);
}
