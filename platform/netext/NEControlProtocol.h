// The control protocol between main applications and the tunnel framework,
// on the framework's Unix stream socket.
//
// Framing: every message is a 4-byte big-endian length N (1 to
// kNEControlMaxFrameLength) followed by N bytes, a binary property list
// whose root is a dictionary. A length outside that range cannot be resynced:
// the framework answers it with an error (serial 0) and closes the
// connection.
//
// Requests, client to framework:
//   "request"    "start" | "stop" | "message"
//   "serial"     integer >= 1, chosen by the client; its answer carries it
//   "tunnelName" 1 to 64 of A-Z a-z 0-9 . _ -; names the tunnel. A start of
//                a name that is not running creates the tunnel and its
//                provider; a start of the running one goes to the same
//                provider; a start of another name while one runs (or
//                stops) is refused: the framework runs one tunnel at a
//                time. Only the user that started the running tunnel, or
//                root, may start it again or stop it; any permitted client
//                may message it.
//   "options"    start only: a dictionary with string keys whose values are
//                strings, integers, reals, Booleans, data, arrays and
//                dictionaries (no dates), handed to the provider as its
//                start options ("pid", "tunnel", ...); absent for none
//   "data"       message only: the message's bytes
//
// Answers, framework to client:
//   "answer"     "reply" | "cancelled"
//   "serial"     reply only: the request's serial (0 when the request could
//                not be read)
//   "tunnelName" cancelled only: the tunnel that ended
//   "error"      absent on success; otherwise a dictionary of "domain"
//                (string), "code" (integer), "description" (string, the
//                error's localized description)
//   "data"       reply to a message only, when the provider answered with
//                bytes
//
// A start is replied to when the provider completes it; a stop once the
// provider has stopped; a message when the provider answers it (with an
// NETunnelErrorNotCompleted error when the provider lets go of it unanswered). A
// client that sent a start for a tunnel receives "cancelled" when the
// provider cancels that tunnel, if it is still connected. Disconnecting
// stops nothing: a tunnel runs until it is stopped, cancelled, or its start
// fails.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "foundation/NSData.h"
#include "foundation/NSDictionary.h"
#include "foundation/NSError.h"

inline constexpr std::size_t kNEControlMaxFrameLength = 1 << 20;
inline constexpr std::size_t kNEControlMaxTunnelNameLength = 64;

enum class NEControlRequestKind { kStart, kStop, kMessage };

struct NEControlRequest {
  NEControlRequestKind kind = NEControlRequestKind::kStart;
  int64_t serial = 0;
  std::string tunnelName;
  RefPtr<NSDictionary> options;  // start: never null once decoded
  RefPtr<NSData> data;           // message: never null once decoded
};

// Why a request was refused, and its serial when that much could be read
// (0 otherwise).
struct NEControlRequestError {
  int64_t serial = 0;
  std::string reason;
};

enum class NEControlAnswerKind { kReply, kCancelled };

struct NEControlAnswer {
  NEControlAnswerKind kind = NEControlAnswerKind::kReply;
  int64_t serial = 0;
  std::string tunnelName;
  RefPtr<NSError> error;
  RefPtr<NSData> data;
};

[[nodiscard]] bool NEIsValidTunnelName(std::string_view name);

// Reads one request from a frame's payload. Any bytes give either a request
// whose fields keep the rules above or an error.
std::variant<NEControlRequest, NEControlRequestError> NEDecodeControlRequest(std::span<const uint8_t> payload);
// The whole frame (length prefix included) for a request; nothing when its
// fields break the rules or the options hold an object a property list
// cannot carry.
std::optional<std::vector<uint8_t>> NEEncodeControlRequest(const NEControlRequest& request);

std::optional<NEControlAnswer> NEDecodeControlAnswer(std::span<const uint8_t> payload);
std::vector<uint8_t> NEEncodeControlAnswer(const NEControlAnswer& answer);

// Splits a byte stream into frame payloads.
class NEFrameReader {
 public:
  void append(std::span<const uint8_t> bytes) { buffer_.insert(buffer_.end(), bytes.begin(), bytes.end()); }
  // The next complete payload, if one has arrived. After a length outside
  // 1..kNEControlMaxFrameLength the reader has failed and yields nothing more.
  std::optional<std::vector<uint8_t>> next();
  bool failed() const { return failed_; }
  // Bytes received but not yet part of a returned frame.
  std::size_t pending() const { return buffer_.size() - consumed_; }

 private:
  std::vector<uint8_t> buffer_;
  std::size_t consumed_ = 0;
  bool failed_ = false;
};
