/*
 * Implements a client that talks to the tunnel framework over a Unix stream socket. connect opens
 * the socket and starts a reader thread; each request goes through send, which gives it a serial
 * and records its answer handler in pending_ before writing the encoded frame. The reader thread
 * decodes answers, and deliver passes each one to the handler for its serial, gives serial-0
 * answers to every waiting handler, and records cancellations. When the socket ends, disconnected
 * marks the client unconnected and fails every remaining handler with the recorded reason. call
 * waits on changed_ under lock_ until its handler stores the answer or the timeout passes.
 */
#include "netext/NETunnelClient.h"

#include <sys/socket.h>
#include <sys/un.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "netext/NEErrors.h"
#include "netext/NEServiceConfig.h"

namespace {

Ref<NSError> connectionBroken() {
  return NETunnelError(NETunnelErrorConnectionFailed, "The connection to the tunnel framework was closed");
}

}  // namespace

Result<std::unique_ptr<NETunnelClient>> NETunnelClient::connect(std::string tunnelName, std::string socketPath) {
  // An invalid name is rejected before any socket is created.
  if (!NEIsValidTunnelName(tunnelName)) return ErrnoError{EINVAL, "tunnel name \"" + tunnelName + "\""};
  if (socketPath.empty()) socketPath = NEControlSocketPath();
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // sun_path must hold the path plus a terminating zero; address was zero-initialised, so the
  // memcpy leaves the path terminated.
  if (socketPath.size() >= sizeof address.sun_path) return ErrnoError{ENAMETOOLONG, "socket path " + socketPath};
  std::memcpy(address.sun_path, socketPath.data(), socketPath.size());

  UniqueFd fd(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd) return ErrnoError::fromErrno("create a socket");
  int result;
  // connect is retried while it is interrupted by a signal.
  do {
    result = ::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address);
  } while (result != 0 && errno == EINTR);
  if (result != 0) return ErrnoError::fromErrno("connect to the tunnel framework at " + socketPath);

  auto client = std::make_unique<NETunnelClient>(Key(), std::move(tunnelName), std::move(fd));
  // The thread holds a raw pointer, so the client must outlive it; the destructor joins it. The
  // pointer is taken from the heap object, so it stays valid after the unique_ptr is moved out.
  client->reader_ = std::thread([raw = client.get()] { raw->readAnswers(); });
  return client;
}

NETunnelClient::NETunnelClient(Key, std::string tunnelName, UniqueFd fd)
    : tunnelName_(std::move(tunnelName)), fd_(std::move(fd)) {}

NETunnelClient::~NETunnelClient() {
  // shutdown rather than close keeps the descriptor valid for the reader's recv until the join;
  // recv then returns 0, and disconnected fails any pending handlers.
  shutdown(fd_.get(), SHUT_RDWR);  // the reader sees the end and returns
  if (reader_.joinable()) reader_.join();
}

RefPtr<NSError> NETunnelClient::startTunnel(RefPtr<NSDictionary> options, Timeout timeout) {
  NEControlRequest request;
  request.kind = NEControlRequestKind::kStart;
  request.options = std::move(options);
  return call(std::move(request), timeout);
}

RefPtr<NSError> NETunnelClient::stopTunnel(Timeout timeout) {
  NEControlRequest request;
  request.kind = NEControlRequestKind::kStop;
  return call(std::move(request), timeout);
}

bool NETunnelClient::sendProviderMessage(RefPtr<NSData> data, std::function<void(MessageAnswer)> handler) {
  // Null data is refused without sending anything.
  if (!data) return false;
  NEControlRequest request;
  request.kind = NEControlRequestKind::kMessage;
  request.data = std::move(data);
  // The wrapper turns the control answer into a MessageAnswer; it is registered even when handler
  // is empty, so the serial still gets a pending entry.
  auto serial = send(std::move(request), [handler = std::move(handler)](NEControlAnswer answer) {
    if (handler) handler(MessageAnswer{std::move(answer.data), std::move(answer.error)});
  });
  return serial.has_value();
}

void NETunnelClient::setCancellationHandler(std::function<void(RefPtr<NSError>)> handler) {
  std::lock_guard lock(lock_);
  cancellationHandler_ = std::move(handler);
}

std::optional<RefPtr<NSError>> NETunnelClient::waitForCancellation(Timeout timeout) {
  std::unique_lock lock(lock_);
  // Wakes on a cancellation or a disconnect; cancellation_ stays empty on a timeout, or on a
  // disconnect with no cancellation before it.
  changed_.wait_for(lock, timeout, [this] { return cancellation_.has_value() || !connected_; });
  return cancellation_;
}

bool NETunnelClient::connected() const {
  std::lock_guard lock(lock_);
  return connected_;
}

std::optional<int64_t> NETunnelClient::send(NEControlRequest request, AnswerHandler onAnswer) {
  // Each request carries this client's tunnel name.
  request.tunnelName = tunnelName_;
  // sendLock_ is held across serial assignment and the write, so frames leave in serial order and
  // the bytes of two frames never interleave.
  std::lock_guard sending(sendLock_);
  {
    std::lock_guard lock(lock_);
    // After a disconnect nothing is registered and no handler will run.
    if (!connected_) return std::nullopt;
    request.serial = nextSerial_++;
    // The handler is registered before writing, so an answer that arrives at once finds it.
    pending_.emplace(request.serial, std::move(onAnswer));
  }
  auto frame = NEEncodeControlRequest(request);
  // On an encoding failure the entry is removed and the handler is never called.
  if (!frame) {
    std::lock_guard lock(lock_);
    pending_.erase(request.serial);
    return std::nullopt;
  }
  std::size_t sent = 0;
  while (sent < frame->size()) {
    // MSG_NOSIGNAL turns a closed peer into an error return instead of SIGPIPE.
    const ssize_t written = ::send(fd_.get(), frame->data() + sent, frame->size() - sent, MSG_NOSIGNAL);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) {
      // The framework went away (or refused this client and closed): the
      // reader meets the end, and the request's handler learns why from it.
      shutdown(fd_.get(), SHUT_WR);
      break;
    }
    sent += static_cast<std::size_t>(written);
  }
  // The serial is returned even after a failed write, because the handler stays registered and
  // disconnected will answer it.
  return request.serial;
}

RefPtr<NSError> NETunnelClient::call(NEControlRequest request, Timeout timeout) {
  // The answer slot is shared, so a handler that runs after call has timed out still writes to
  // live storage.
  auto answer = std::make_shared<std::optional<NEControlAnswer>>();
  auto serial = send(std::move(request), [this, answer](NEControlAnswer received) {
    std::lock_guard lock(lock_);
    *answer = std::move(received);
    changed_.notify_all();
  });
  // Still connected means encoding failed; otherwise the connection had ended and its reason is
  // returned.
  if (!serial) {
    std::lock_guard lock(lock_);
    if (connected_) return NETunnelError(NETunnelErrorInvalidRequest, "The request could not be encoded");
    return whyDisconnected();
  }
  std::unique_lock lock(lock_);
  // The handler sets the answer and notifies under lock_, so checking the predicate under the same
  // lock cannot miss the wake-up.
  if (!changed_.wait_for(lock, timeout, [&] { return answer->has_value(); })) {
    // If the reader has already taken the handler, it waits on lock_ and then stores the answer
    // into the shared slot, which nothing reads.
    pending_.erase(*serial);  // a late answer finds no one waiting
    return NETunnelError(NETunnelErrorTimedOut, "The tunnel framework did not answer in time");
  }
  // A null error means success.
  return (*answer)->error;
}

void NETunnelClient::readAnswers() {
  NEFrameReader reader;
  // NEFrameReader reassembles frames that are split across reads or packed several to one read.
  std::vector<uint8_t> chunk(64 * 1024);
  for (;;) {
    const ssize_t got = recv(fd_.get(), chunk.data(), chunk.size(), 0);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    reader.append(std::span(chunk.data(), static_cast<std::size_t>(got)));
    while (auto payload = reader.next()) {
      // Payloads that do not decode are skipped.
      if (auto answer = NEDecodeControlAnswer(*payload)) deliver(std::move(*answer));
    }
    // A framing failure ends the loop just as a closed socket does.
    if (reader.failed()) break;
  }
  // Runs on every exit from the loop.
  disconnected();
}

void NETunnelClient::deliver(NEControlAnswer answer) {
  if (answer.kind == NEControlAnswerKind::kCancelled) {
    // Cancellations for another tunnel name are ignored.
    if (answer.tunnelName != tunnelName_) return;
    std::function<void(RefPtr<NSError>)> handler;
    {
      std::lock_guard lock(lock_);
      cancellation_ = answer.error;
      // The handler is copied under the lock and called outside it, so it can call back into the
      // client without deadlocking.
      handler = cancellationHandler_;
      changed_.notify_all();
    }
    if (handler) handler(answer.error);
    return;
  }
  if (answer.serial == 0) {
    // About the connection as a whole (refused, or a message it could not
    // read): every request waiting gets it.
    std::map<int64_t, AnswerHandler> waiting;
    {
      std::lock_guard lock(lock_);
      connectionError_ = answer.error;
      // The swap empties pending_, so answers that arrive later for these serials are dropped;
      // connectionError_ stays recorded for disconnected and call.
      waiting.swap(pending_);
    }
    // Every waiting handler gets the same serial-0 answer, outside the lock.
    for (auto& [serial, handler] : waiting) handler(answer);
    return;
  }
  AnswerHandler handler;
  {
    std::lock_guard lock(lock_);
    auto found = pending_.find(answer.serial);
    // An unknown serial, such as one whose call timed out, is dropped.
    if (found == pending_.end()) return;
    handler = std::move(found->second);
    pending_.erase(found);
  }
  handler(std::move(answer));
}

void NETunnelClient::disconnected() {
  std::map<int64_t, AnswerHandler> waiting;
  RefPtr<NSError> why;
  {
    std::lock_guard lock(lock_);
    // Cleared first, so send refuses new requests from this point.
    connected_ = false;
    why = whyDisconnected();
    waiting.swap(pending_);
    changed_.notify_all();
  }
  for (auto& [serial, handler] : waiting) {
    NEControlAnswer answer;
    answer.serial = serial;
    answer.error = why;
    // Each handler gets an answer with its own serial and the shared reason.
    handler(std::move(answer));
  }
}

Ref<NSError> NETunnelClient::whyDisconnected() const {
  // Prefers the error the framework sent for the whole connection; otherwise it returns the
  // generic closed-connection error.
  return connectionError_ ? Ref<NSError>::adopt(connectionError_) : connectionBroken();
}
