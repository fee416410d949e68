// The client side of the tunnel framework, for main applications: connect
// to the control socket, start a tunnel with options and wait for the
// provider's completion, send it messages, stop it, and learn of its
// cancellation. One client speaks for one tunnel name.
//
//   auto client = NETunnelClient::connect("default");
//   if (!client) ...;                      // client.error().message()
//   RefPtr<NSError> error = (*client)->startTunnel(options);
//   ...
//   RefPtr<NSError> why = (*client)->waitForCancellation(std::chrono::hours(24)).value_or(nullptr);
//
// Closing the client (destroying it) stops nothing: the tunnel runs on.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "base/Result.h"
#include "base/UniqueFd.h"
#include "foundation/NSData.h"
#include "foundation/NSDictionary.h"
#include "foundation/NSError.h"
#include "netext/NEControlProtocol.h"

inline constexpr std::string_view kNEDefaultTunnelName = "default";

class NETunnelClient {
 public:
  using Timeout = std::chrono::milliseconds;
  static constexpr Timeout kDefaultTimeout = std::chrono::seconds(60);

  // Connects to the framework at socketPath (NEControlSocketPath() when
  // empty). The framework checks the caller's credentials only once it has
  // accepted; a refused client learns it from its first request's answer.
  static Result<std::unique_ptr<NETunnelClient>> connect(std::string tunnelName = std::string(kNEDefaultTunnelName),
                                                         std::string socketPath = "");
  ~NETunnelClient();
  NETunnelClient(const NETunnelClient&) = delete;
  NETunnelClient& operator=(const NETunnelClient&) = delete;

  // Starts the tunnel (or starts it again) and waits for the provider's
  // completion: null on success, the provider's or the framework's error
  // otherwise, NETunnelErrorTimedOut when no answer came in time (the start
  // goes on; its late answer is dropped), NETunnelErrorConnectionFailed
  // when the connection broke.
  RefPtr<NSError> startTunnel(RefPtr<NSDictionary> options, Timeout timeout = kDefaultTimeout);
  // Stops the tunnel and waits until the provider has stopped.
  RefPtr<NSError> stopTunnel(Timeout timeout = kDefaultTimeout);

  struct MessageAnswer {
    RefPtr<NSData> data;    // the provider's answer; null for an empty one
    RefPtr<NSError> error;  // the framework's, when the message did not reach a provider
  };
  // Sends a message to the tunnel's provider; the handler runs on the
  // client's reader thread once the provider answers, with the framework's
  // error when the provider let go of the message unanswered, or with an
  // error when the connection ends first. False when the
  // connection had already ended.
  bool sendProviderMessage(RefPtr<NSData> data, std::function<void(MessageAnswer)> handler);

  // Runs, on the client's reader thread, when the provider cancels the
  // tunnel (this client must have started it on this connection), with the
  // provider's error.
  void setCancellationHandler(std::function<void(RefPtr<NSError>)> handler);
  // Waits for the cancellation: the provider's error (null for none), or
  // nothing when the timeout passed first or the connection broke.
  std::optional<RefPtr<NSError>> waitForCancellation(Timeout timeout);

  // Whether the connection still stands.
  bool connected() const;

 private:
  struct Key {
    explicit Key() = default;
  };

 public:
  NETunnelClient(Key, std::string tunnelName, UniqueFd fd);

 private:
  using AnswerHandler = std::function<void(NEControlAnswer)>;

  // Sends a request and registers its answer's handler; its serial, or
  // nothing when it could not be encoded or the connection had ended. A
  // request whose sending fails still gets its handler called, with the
  // reason, once the reader has seen the connection end.
  std::optional<int64_t> send(NEControlRequest request, AnswerHandler onAnswer);
  RefPtr<NSError> call(NEControlRequest request, Timeout timeout);
  void readAnswers();
  void deliver(NEControlAnswer answer);
  void disconnected();
  Ref<NSError> whyDisconnected() const;  // under lock_

  const std::string tunnelName_;
  UniqueFd fd_;
  std::thread reader_;

  mutable std::mutex lock_;  // the reader thread and the callers share what follows
  std::condition_variable changed_;
  std::mutex sendLock_;  // one request on the wire at a time
  int64_t nextSerial_ = 1;
  std::map<int64_t, AnswerHandler> pending_;
  bool connected_ = true;
  // What the framework said of the connection as a whole (a refusal), for
  // the requests that meet its end.
  RefPtr<NSError> connectionError_;
  std::optional<RefPtr<NSError>> cancellation_;
  std::function<void(RefPtr<NSError>)> cancellationHandler_;
};
