/*
 * Encodes and decodes the control channel's requests and answers as binary property-list
 * dictionaries, each framed by a four-byte big-endian length, and splits a byte stream back into
 * those frames. A request carries a kind, a serial of 1 or more and a checked tunnel name, plus
 * options for a start or data for a message. An answer is either a reply tied to a serial or a
 * cancellation tied to a tunnel name, optionally with an error dictionary. Decoding checks the
 * plist type of every field and rejects anything unexpected, since the item helpers return nothing
 * for a missing or mistyped key. NEFrameReader::next hands out whole frames and leaves incomplete
 * ones in the buffer.
 */
#include "netext/NEControlProtocol.h"

#include "foundation/NSString.h"
#include "netext/NEPropertyList.h"

namespace {

constexpr const char* kRequestKey = "request";
constexpr const char* kSerialKey = "serial";
constexpr const char* kTunnelNameKey = "tunnelName";
constexpr const char* kOptionsKey = "options";
constexpr const char* kDataKey = "data";
constexpr const char* kAnswerKey = "answer";
constexpr const char* kErrorKey = "error";
constexpr const char* kDomainKey = "domain";
constexpr const char* kCodeKey = "code";
constexpr const char* kDescriptionKey = "description";

constexpr std::string_view kStart = "start";
constexpr std::string_view kStop = "stop";
constexpr std::string_view kMessage = "message";
constexpr std::string_view kReply = "reply";
constexpr std::string_view kCancelled = "cancelled";

// The view points into the node's own storage, so it is valid only while the root tree is alive.
std::optional<std::string_view> stringItem(plist_t dictionary, const char* key) {
  plist_t node = plist_dict_get_item(dictionary, key);
  if (!node || plist_get_node_type(node) != PLIST_STRING) return std::nullopt;
  uint64_t length = 0;
  const char* text = plist_get_string_ptr(node, &length);
  if (!text) return std::nullopt;
  return std::string_view(text, length);
}

// Only unsigned integer nodes count; a value above INT64_MAX turns negative through the cast, and
// the callers' range checks on serials reject that.
std::optional<int64_t> integerItem(plist_t dictionary, const char* key) {
  plist_t node = plist_dict_get_item(dictionary, key);
  if (!node || plist_get_node_type(node) != PLIST_UINT) return std::nullopt;
  uint64_t value = 0;
  plist_get_uint_val(node, &value);
  return static_cast<int64_t>(value);
}

// Absent or mistyped data gives null; a data node without bytes passes a null pointer with length
// 0.
RefPtr<NSData> dataItem(plist_t dictionary, const char* key) {
  plist_t node = plist_dict_get_item(dictionary, key);
  if (!node || plist_get_node_type(node) != PLIST_DATA) return nullptr;
  uint64_t length = 0;
  const char* bytes = plist_get_data_ptr(node, &length);
  return NSData::create(bytes, bytes ? length : 0);
}

void setString(plist_t dictionary, const char* key, std::string_view value) {
  // plist_new_string takes a C string, so the text ends at its first zero byte.
  plist_dict_set_item(dictionary, key, plist_new_string(std::string(value).c_str()));
}

void setData(plist_t dictionary, const char* key, const NSData& data) {
  plist_dict_set_item(dictionary, key, plist_new_data(reinterpret_cast<const char*>(data.bytes()), data.length()));
}

// For example, a 300-byte payload gets the head 00 00 01 2C; the length is cut to 32 bits, and the
// request encoder checks it against the frame limit afterwards.
std::vector<uint8_t> frameOf(plist_t root) {
  std::vector<uint8_t> payload = NEPlistToBinary(root);
  std::vector<uint8_t> frame;
  frame.reserve(4 + payload.size());
  const auto length = static_cast<uint32_t>(payload.size());
  for (int shift = 24; shift >= 0; shift -= 8) frame.push_back(static_cast<uint8_t>(length >> shift));
  frame.insert(frame.end(), payload.begin(), payload.end());
  return frame;
}

// Text of an error field, made safe for the property list (no zero bytes).
std::string plainText(const NSString& text) {
  std::string utf8 = text.UTF8String();
  // Removing the zero bytes keeps setString from cutting the text short at the first one.
  std::erase(utf8, '\0');
  return utf8;
}

}  // namespace

bool NEIsValidTunnelName(std::string_view name) {
  if (name.empty() || name.size() > kNEControlMaxTunnelNameLength) return false;
  // The check is per byte, so any byte of a multi-byte UTF-8 character fails.
  for (char c : name) {
    const bool allowed = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
                         c == '_' || c == '-';
    if (!allowed) return false;
  }
  return true;
}

std::variant<NEControlRequest, NEControlRequestError> NEDecodeControlRequest(std::span<const uint8_t> payload) {
  PlistNode root = NEPlistFromBinary(payload);
  if (!root || plist_get_node_type(root.get()) != PLIST_DICT) {
    // The serial is not known yet, so the error carries 0.
    return NEControlRequestError{0, "The request is not a dictionary in a binary property list within the limits"};
  }
  auto serial = integerItem(root.get(), kSerialKey);
  // The serial is read before anything else so that every later error can name the request it
  // belongs to.
  if (!serial || *serial < 1) return NEControlRequestError{0, "The request has no serial number of 1 or more"};

  NEControlRequest request;
  request.serial = *serial;
  auto fail = [&](std::string reason) { return NEControlRequestError{request.serial, std::move(reason)}; };

  // A missing or mistyped kind is an empty optional, which equals none of the three names and
  // falls to the failure.
  auto kind = stringItem(root.get(), kRequestKey);
  if (kind == kStart) {
    request.kind = NEControlRequestKind::kStart;
  } else if (kind == kStop) {
    request.kind = NEControlRequestKind::kStop;
  } else if (kind == kMessage) {
    request.kind = NEControlRequestKind::kMessage;
  } else {
    return fail("The request is not one of \"start\", \"stop\" and \"message\"");
  }

  auto name = stringItem(root.get(), kTunnelNameKey);
  if (!name || !NEIsValidTunnelName(*name)) {
    return fail("The request has no tunnel name of 1 to 64 letters, digits, '.', '_' or '-'");
  }
  request.tunnelName = std::string(*name);

  if (request.kind == NEControlRequestKind::kStart) {
    // Options are optional; without them, request.options stays null.
    if (plist_t options = plist_dict_get_item(root.get(), kOptionsKey)) {
      if (plist_get_node_type(options) != PLIST_DICT) return fail("The start options are not a dictionary");
      // The cast yields null both when the conversion fails and when the result is not a
      // dictionary, and both cases fail the request.
      request.options = dynamicRefCast<NSDictionary>(NEObjectFromPlist(options));
      if (!request.options) return fail("The start options hold a value other than a string, number, Boolean, data, array or dictionary (a date, a UID)");
    }
  } else if (request.kind == NEControlRequestKind::kMessage) {
    // A message needs data; a stop carries only its name.
    request.data = dataItem(root.get(), kDataKey);
    if (!request.data) return fail("The message has no data");
  }
  return request;
}

std::optional<std::vector<uint8_t>> NEEncodeControlRequest(const NEControlRequest& request) {
  // These are the same limits the decoder enforces, so a request that encodes also decodes.
  if (request.serial < 1 || !NEIsValidTunnelName(request.tunnelName)) return std::nullopt;
  PlistNode root(plist_new_dict());
  switch (request.kind) {
    case NEControlRequestKind::kStart:
      setString(root.get(), kRequestKey, kStart);
      if (request.options) {
        // One level less than a message may have: the request dictionary holds the options.
        PlistNode options = NEPlistFromObject(*request.options, kNEPlistMaxDepth - 1);
        if (!options) return std::nullopt;
        // The root dictionary now owns the options node, so it is released from its owner first.
        plist_dict_set_item(root.get(), kOptionsKey, options.release());
      }
      break;
    case NEControlRequestKind::kStop:
      setString(root.get(), kRequestKey, kStop);
      break;
    case NEControlRequestKind::kMessage:
      if (!request.data) return std::nullopt;
      setString(root.get(), kRequestKey, kMessage);
      setData(root.get(), kDataKey, *request.data);
      break;
  }
  // The serial and name are added after the switch because every kind carries them.
  plist_dict_set_item(root.get(), kSerialKey, plist_new_uint(static_cast<uint64_t>(request.serial)));
  setString(root.get(), kTunnelNameKey, request.tunnelName);
  std::vector<uint8_t> frame = frameOf(root.get());
  // The first four bytes are the head; a payload over the limit would be refused by the reader, so
  // it is not produced.
  if (frame.size() - 4 > kNEControlMaxFrameLength) return std::nullopt;
  return frame;
}

std::optional<NEControlAnswer> NEDecodeControlAnswer(std::span<const uint8_t> payload) {
  PlistNode root = NEPlistFromBinary(payload);
  if (!root || plist_get_node_type(root.get()) != PLIST_DICT) return std::nullopt;
  NEControlAnswer answer;
  auto kind = stringItem(root.get(), kAnswerKey);
  if (kind == kReply) {
    answer.kind = NEControlAnswerKind::kReply;
    auto serial = integerItem(root.get(), kSerialKey);
    // A reply may carry serial 0, which a request never has.
    if (!serial || *serial < 0) return std::nullopt;
    answer.serial = *serial;
    // Reply data is optional and stays null when it is absent.
    answer.data = dataItem(root.get(), kDataKey);
  } else if (kind == kCancelled) {
    answer.kind = NEControlAnswerKind::kCancelled;
    auto name = stringItem(root.get(), kTunnelNameKey);
    if (!name || !NEIsValidTunnelName(*name)) return std::nullopt;
    answer.tunnelName = std::string(*name);
  } else {
    return std::nullopt;
  }
  // The error is optional, but if it is present, all three fields must be too; a malformed error
  // rejects the whole answer.
  if (plist_t error = plist_dict_get_item(root.get(), kErrorKey)) {
    if (plist_get_node_type(error) != PLIST_DICT) return std::nullopt;
    auto domain = stringItem(error, kDomainKey);
    auto code = integerItem(error, kCodeKey);
    auto description = stringItem(error, kDescriptionKey);
    if (!domain || !code || !description) return std::nullopt;
    // A domain that is not valid UTF-8 gives null, which rejects the answer.
    auto domainText = NSString::fromUTF8(*domain);
    if (!domainText) return std::nullopt;
    answer.error = NSError::errorWithMessage(Ref<NSString>::adopt(domainText), *code, *description);
  }
  return answer;
}

std::vector<uint8_t> NEEncodeControlAnswer(const NEControlAnswer& answer) {
  PlistNode root(plist_new_dict());
  if (answer.kind == NEControlAnswerKind::kReply) {
    setString(root.get(), kAnswerKey, kReply);
    plist_dict_set_item(root.get(), kSerialKey, plist_new_uint(static_cast<uint64_t>(answer.serial)));
    if (answer.data) setData(root.get(), kDataKey, *answer.data);
  } else {
    setString(root.get(), kAnswerKey, kCancelled);
    setString(root.get(), kTunnelNameKey, answer.tunnelName);
  }
  if (answer.error) {
    PlistNode error(plist_new_dict());
    setString(error.get(), kDomainKey, plainText(*answer.error->domain()));
    // A negative code round-trips: -1 becomes 0xFFFFFFFFFFFFFFFF here, and integerItem's cast
    // turns it back into -1.
    plist_dict_set_item(error.get(), kCodeKey, plist_new_uint(static_cast<uint64_t>(answer.error->code())));
    setString(error.get(), kDescriptionKey, plainText(*answer.error->localizedDescription()));
    plist_dict_set_item(root.get(), kErrorKey, error.release());
  }
  return frameOf(root.get());
}

std::optional<std::vector<uint8_t>> NEFrameReader::next() {
  // failed_ sticks: after one bad length, the stream is out of step and no later frame is trusted.
  if (failed_ || pending() < 4) return std::nullopt;
  const uint8_t* head = buffer_.data() + consumed_;
  const uint32_t length = (uint32_t{head[0]} << 24) | (uint32_t{head[1]} << 16) | (uint32_t{head[2]} << 8) | head[3];
  // An empty payload is refused as well as an oversized one.
  if (length == 0 || length > kNEControlMaxFrameLength) {
    failed_ = true;
    return std::nullopt;
  }
  // The frame is incomplete; nothing is consumed, and a later call retries once more bytes have
  // arrived.
  if (pending() - 4 < length) return std::nullopt;
  std::vector<uint8_t> payload(head + 4, head + 4 + length);
  consumed_ += 4 + length;
  // Drop what was handed out once it is most of the buffer, so the buffer
  // stays about one frame long.
  if (consumed_ > buffer_.size() / 2) {
    // For example, with 100 buffered bytes and a 60-byte frame handed out, 60 > 50, so those 60
    // bytes are erased and consumed_ restarts at 0.
    buffer_.erase(buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(consumed_));
    consumed_ = 0;
  }
  return payload;
}
