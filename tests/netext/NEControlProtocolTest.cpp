/*
 * Tests the control protocol's framing and its property-list codec. Requests and answers are
 * encoded into frames that carry a 4-byte length prefix; the prefix is skipped, and the payload is
 * decoded and compared field by field. Refusals are tested with malformed binary property lists,
 * built as a valid start request with one change or written byte by byte, and each refusal's
 * serial and reason text is matched. NEFrameReader is fed a stream one byte at a time, then given
 * bad length prefixes, to check where it fails and where it waits for more.
 */
#include "netext/NEControlProtocol.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "foundation/NSArray.h"
#include "foundation/NSDate.h"
#include "foundation/NSNull.h"
#include "foundation/NSNumber.h"
#include "foundation/NSString.h"
#include "netext/NEPropertyList.h"

namespace {

using testing::HasSubstr;

// Skips the 4-byte length prefix that every encoded frame starts with, so the frame must hold at
// least that prefix.
std::span<const uint8_t> payloadOf(const std::vector<uint8_t>& frame) { return std::span(frame).subspan(4); }

// Decodes an encoded request or, on refusal, records a test failure and returns an empty request,
// so that the caller's field comparisons still run and fail instead of stopping the loop.
NEControlRequest decodeFrame(const std::vector<uint8_t>& frame) {
  auto decoded = NEDecodeControlRequest(payloadOf(frame));
  if (auto* error = std::get_if<NEControlRequestError>(&decoded)) {
    ADD_FAILURE() << error->reason;
    return {};
  }
  return std::get<NEControlRequest>(decoded);
}

TEST(NEControlProtocol, RequestsSurviveEncodingAndDecoding) {
  // The options cover a negative number, bytes with a zero and a 0xff, a fraction, a boolean,
  // non-ASCII text with a character outside the BMP, and nested containers including an empty
  // array, so that each kind of value must survive the round trip.
  auto options = NSDictionary::create({
      {"pid"_ns, NSNumber::numberWithInt(-1)},
      {"tunnel"_ns, NSData::create(std::vector<uint8_t>{0, 'b', 'p', 0xff})},
      {"ratio"_ns, NSNumber::numberWithDouble(0.25)},
      {"on"_ns, NSNumber::numberWithBool(true)},
      {"name"_ns, "caf\u00e9 \U0001F600"_ns},
      {"nested"_ns, NSArray::create({NSDictionary::create({{"deep"_ns, NSArray::create()}}), "x"_ns})},
  });
  // The cases cover the three request kinds, the largest serial, a tunnel name with dots, dashes
  // and underscores, and a message whose data is empty rather than absent.
  const NEControlRequest requests[] = {
      {NEControlRequestKind::kStart, 1, "office", options, nullptr},
      {NEControlRequestKind::kStart, 2, "a", nullptr, nullptr},
      {NEControlRequestKind::kStop, INT64_MAX, "Tunnel_1.x-y", nullptr, nullptr},
      {NEControlRequestKind::kMessage, 3, "office", nullptr, NSData::create()},
  };
  for (const NEControlRequest& request : requests) {
    // Labels any failure with the serial, which differs in each case.
    SCOPED_TRACE(request.serial);
    auto frame = NEEncodeControlRequest(request);
    ASSERT_TRUE(frame);
    const NEControlRequest decoded = decodeFrame(*frame);
    EXPECT_EQ(decoded.kind, request.kind);
    EXPECT_EQ(decoded.serial, request.serial);
    EXPECT_EQ(decoded.tunnelName, request.tunnelName);
    // Prints the decoded options on a mismatch, since NSObjectEqual only says whether the two
    // differ.
    EXPECT_TRUE(NSObjectEqual()(decoded.options.get(), request.options.get()))
        << NSDescriptionOf(decoded.options.get())->UTF8String();
    EXPECT_TRUE(NSObjectEqual()(decoded.data.get(), request.data.get()));
  }
}

TEST(NEControlProtocol, RequestsThatCannotBeSentAreNotEncoded) {
  // Each case breaks one rule that the encoder enforces: serial 0, an empty name, a name with a
  // space, a message with no data, and options that hold a null, a non-string key, a number too
  // large for a signed 64-bit value, or a date.
  const NEControlRequest requests[] = {
      {NEControlRequestKind::kStop, 0, "office", nullptr, nullptr},
      {NEControlRequestKind::kStop, 1, "", nullptr, nullptr},
      {NEControlRequestKind::kStop, 1, "two words", nullptr, nullptr},
      {NEControlRequestKind::kMessage, 1, "office", nullptr, nullptr},
      {NEControlRequestKind::kStart, 1, "office", NSDictionary::create({{"x"_ns, NSNull::null()}}), nullptr},
      {NEControlRequestKind::kStart, 1, "office", NSDictionary::create({{NSNumber::numberWithInt(1), "x"_ns}}),
       nullptr},
      {NEControlRequestKind::kStart, 1, "office",
       NSDictionary::create({{"big"_ns, NSNumber::numberWithUnsignedLongLong(UINT64_MAX)}}), nullptr},
      {NEControlRequestKind::kStart, 1, "office",
       NSDictionary::create({{"when"_ns, NSDate::dateWithTimeIntervalSince1970(1700000000.5)}}), nullptr},
  };
  for (const NEControlRequest& request : requests) {
    // The encoder returns an empty optional for these instead of a frame; the tunnel name tells
    // the cases apart in the failure message.
    EXPECT_FALSE(NEEncodeControlRequest(request)) << request.tunnelName;
  }
}

using Builder = std::function<void(plist_t)>;

// A request dictionary as a valid start would have it, then changed.
std::vector<uint8_t> requestBytes(const Builder& change) {
  // The defaults form a request that decodes: a start with serial 9, tunnel "office" and a pid in
  // the options. The change is then applied to the root dictionary, so each case differs from a
  // valid request in one thing.
  PlistNode root(plist_new_dict());
  plist_dict_set_item(root.get(), "request", plist_new_string("start"));
  plist_dict_set_item(root.get(), "serial", plist_new_uint(9));
  plist_dict_set_item(root.get(), "tunnelName", plist_new_string("office"));
  plist_t options = plist_new_dict();
  plist_dict_set_item(options, "pid", plist_new_uint(1));
  plist_dict_set_item(root.get(), "options", options);
  change(root.get());
  return NEPlistToBinary(root.get());
}

Builder set(const char* key, plist_t value) {
  // Captures the key and the new node by value; the dictionary takes the node when the builder
  // runs, so each builder is meant to run only once.
  return [=](plist_t root) { plist_dict_set_item(root, key, value); };
}
Builder remove(const char* key) {
  return [=](plist_t root) { plist_dict_remove_item(root, key); };
}

// Arrays that each refer to the next one many times: small as bytes, huge
// once every reference is expanded.
std::vector<uint8_t> expandingPlist() {
  // Lays out five arrays of 3 + 40 bytes each, at offsets 8, 51, 94, 137 and 180, followed by a
  // final object at 223. Every offset stays below 256, which is what allows one-byte offsets.
  std::vector<uint8_t> bytes = {'b', 'p', 'l', 'i', 's', 't', '0', '0'};
  std::vector<uint8_t> offsets;
  constexpr int kLevels = 5;  // 40^5 values; the offsets still fit in one byte
  for (int level = 0; level < kLevels; ++level) {
    offsets.push_back(static_cast<uint8_t>(bytes.size()));
    // Array number `level` refers forty times to object `level + 1`. Expanding every reference
    // therefore visits 40^5 = 102,400,000 leaves, from only 263 bytes of input.
    bytes.insert(bytes.end(), {0xAF, 0x10, 40});  // an array of 40 references
    bytes.insert(bytes.end(), 40, static_cast<uint8_t>(level + 1));
  }
  offsets.push_back(static_cast<uint8_t>(bytes.size()));
  bytes.insert(bytes.end(), {0x10, 1});
  const std::size_t table = bytes.size();
  bytes.insert(bytes.end(), offsets.begin(), offsets.end());
  std::vector<uint8_t> trailer(32, 0);
  trailer[6] = 1;  // offset size
  trailer[7] = 1;  // reference size
  // The binary property list trailer keeps its counts and positions as big-endian 8-byte numbers.
  // Only the low bytes are set here: six objects, and an offset table at byte 225. The top object
  // index stays 0, which is the first array.
  trailer[15] = static_cast<uint8_t>(offsets.size());
  trailer[31] = static_cast<uint8_t>(table);
  bytes.insert(bytes.end(), trailer.begin(), trailer.end());
  return bytes;
}

TEST(NEControlProtocol, RefusesMalformedRequestsWithAReason) {
  struct Case {
    const char* name;
    std::vector<uint8_t> payload;
    // The serial the error should carry: 0 where the decoder refuses before it has read a serial,
    // and 9, the default, where it refuses later.
    int64_t serial;
    const char* reason;
  };
  // Wraps a string in `depth` arrays, each new array holding the one before it.
  auto nested = [](int depth) {
    plist_t node = plist_new_string("leaf");
    for (int i = 0; i < depth; ++i) {
      plist_t array = plist_new_array();
      plist_array_append_item(array, node);
      node = array;
    }
    return node;
  };
  // In the last two cases the serial is 0 even though the request has serial 9. The depth and
  // expansion limits are checked on the whole property list before any field is read.
  const Case cases[] = {
      {"not a property list", {'h', 'e', 'l', 'l', 'o'}, 0, "binary property list"},
      {"an empty payload", {}, 0, "binary property list"},
      {"an array at the top", NEPlistToBinary(PlistNode(plist_new_array()).get()), 0, "dictionary"},
      {"no serial", requestBytes(remove("serial")), 0, "serial"},
      {"serial 0", requestBytes(set("serial", plist_new_uint(0))), 0, "serial"},
      {"negative serial", requestBytes(set("serial", plist_new_uint(static_cast<uint64_t>(-3)))), 0, "serial"},
      {"serial as text", requestBytes(set("serial", plist_new_string("9"))), 0, "serial"},
      {"unknown request", requestBytes(set("request", plist_new_string("reboot"))), 9, "\"start\""},
      {"no request", requestBytes(remove("request")), 9, "\"start\""},
      {"no tunnel name", requestBytes(remove("tunnelName")), 9, "tunnel name"},
      {"empty tunnel name", requestBytes(set("tunnelName", plist_new_string(""))), 9, "tunnel name"},
      {"tunnel name with a slash", requestBytes(set("tunnelName", plist_new_string("../x"))), 9, "tunnel name"},
      {"tunnel name of 65 characters", requestBytes(set("tunnelName", plist_new_string(std::string(65, 'a').c_str()))),
       9, "tunnel name"},
      {"options that are a list", requestBytes(set("options", plist_new_array())), 9, "not a dictionary"},
      {"options holding a UID", requestBytes([](plist_t root) {
         plist_dict_set_item(plist_dict_get_item(root, "options"), "uid", plist_new_uid(1));
       }),
       9, "other than a string"},
      {"options holding a date", requestBytes([](plist_t root) {
         plist_dict_set_item(plist_dict_get_item(root, "options"), "when", plist_new_date(5, 0));
       }),
       9, "other than a string"},
      {"message without data",
       requestBytes([](plist_t root) { plist_dict_set_item(root, "request", plist_new_string("message")); }), 9,
       "no data"},
      {"message with text for data", requestBytes([](plist_t root) {
         plist_dict_set_item(root, "request", plist_new_string("message"));
         plist_dict_set_item(root, "data", plist_new_string("hi"));
       }),
       9, "no data"},
      {"options nested too deep", requestBytes([&](plist_t root) {
         // The options dictionary already sits inside the root, so kNEPlistMaxDepth more arrays go
         // past the limit by the levels above them.
         plist_dict_set_item(plist_dict_get_item(root, "options"), "deep", nested(kNEPlistMaxDepth));
       }),
       0, "limits"},
      {"references that expand without end", expandingPlist(), 0, "limits"},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    // Every case must come back as an error, never as a decoded request.
    auto decoded = NEDecodeControlRequest(test.payload);
    auto* error = std::get_if<NEControlRequestError>(&decoded);
    ASSERT_TRUE(error) << "decoded";
    EXPECT_EQ(error->serial, test.serial);
    EXPECT_THAT(error->reason, HasSubstr(test.reason));
  }
}

TEST(NEControlProtocol, AnswersCarryErrorsAndDataIntact) {
  // The reply's kind is left at its default, while the cancellation sets its kind, has no serial
  // and names a tunnel; the success answer has only a serial.
  NEControlAnswer reply;
  reply.serial = 12;
  reply.error = NSError::errorWithMessage("TRErrorDomain"_ns, 0, "tranfser failed");
  reply.data = NSData::create(std::string_view("utun0"));
  NEControlAnswer cancelled;
  cancelled.kind = NEControlAnswerKind::kCancelled;
  cancelled.tunnelName = "office";
  cancelled.error = NSError::errorWithMessage("TRErrorDomain"_ns, -5, "Main app did quit");
  NEControlAnswer success;
  success.serial = 13;

  for (const NEControlAnswer& answer : {reply, cancelled, success}) {
    const std::vector<uint8_t> frame = NEEncodeControlAnswer(answer);
    auto decoded = NEDecodeControlAnswer(payloadOf(frame));
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->kind, answer.kind);
    // A serial survives the round trip only in a reply; any other kind decodes with serial 0.
    EXPECT_EQ(decoded->serial, answer.kind == NEControlAnswerKind::kReply ? answer.serial : 0);
    EXPECT_EQ(decoded->tunnelName, answer.tunnelName);
    EXPECT_TRUE(NSObjectEqual()(decoded->error.get(), answer.error.get()))
        << NSDescriptionOf(decoded->error.get())->UTF8String();
    EXPECT_TRUE(NSObjectEqual()(decoded->data.get(), answer.data.get()));
  }
}

TEST(NEControlProtocol, FrameReaderCutsAStreamIntoFrames) {
  NEControlRequest stop{NEControlRequestKind::kStop, 1, "office", nullptr, nullptr};
  // Two stop frames, with serials 1 and 2, joined into one stream.
  std::vector<uint8_t> stream = *NEEncodeControlRequest(stop);
  stop.serial = 2;
  const std::vector<uint8_t> second = *NEEncodeControlRequest(stop);
  stream.insert(stream.end(), second.begin(), second.end());

  // One byte at a time: each frame comes out whole, once.
  NEFrameReader reader;
  std::vector<int64_t> serials;
  for (uint8_t byte : stream) {
    reader.append(std::span(&byte, 1));
    // Drains every frame that is complete after each byte. A frame that came out twice, or came
    // out early, would change the list of serials.
    while (auto payload = reader.next()) {
      serials.push_back(std::get<NEControlRequest>(NEDecodeControlRequest(*payload)).serial);
    }
  }
  EXPECT_EQ(serials, (std::vector<int64_t>{1, 2}));
  EXPECT_EQ(reader.pending(), 0u);
  EXPECT_FALSE(reader.failed());

  // The three prefixes claim a length of zero, one byte over the limit, and the largest 32-bit
  // length. The reader must refuse all three at once rather than wait for more bytes.
  const std::vector<uint8_t> badLengths[] = {{0, 0, 0, 0, 'x'}, {0, 0x10, 0, 1}, {0xff, 0xff, 0xff, 0xff}};
  for (const auto& bytes : badLengths) {
    NEFrameReader broken;
    broken.append(bytes);
    EXPECT_FALSE(broken.next());
    EXPECT_TRUE(broken.failed());
  }
  NEFrameReader largest;
  // A big-endian length of 0x00100000 (1,048,576) is accepted, and the reader waits for the
  // payload instead of failing.
  largest.append(std::vector<uint8_t>{0, 0x10, 0, 0});  // exactly the limit: waits for the payload
  EXPECT_FALSE(largest.next());
  EXPECT_FALSE(largest.failed());
}

}  // namespace
