/*
 * Builds NLMSG_ERROR datagrams byte by byte and checks parseAck against them. The tests expect
 * parseAck to return the positive error number and any explanation for well-formed replies to
 * sequence 7. They expect EBADMSG for empty replies, replies to other requests, lengths that
 * disagree with the datagram, and positive errors.
 */
#include <linux/netlink.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "tun/RtnetlinkMessages.h"

namespace {

// An acknowledgement as the kernel writes it: header, error, the echoed
// request (its header only when capped, plus `echoedPayload` bytes when
// not), then the explanation as an NLMSGERR_ATTR_MSG attribute.
struct AckShape {
  uint32_t seq = 7;
  int error = 0;
  bool capped = true;
  size_t echoedPayload = 0;
  std::string explanation{};
  int32_t lengthAdjust = 0;  // added to nlmsg_len, to describe broken replies
};

std::vector<uint8_t> ackDatagram(const AckShape& shape) {
  // Sized for the header, the error record and the echoed payload; for example, 16 + 20 + 24 = 60
  // bytes when echoedPayload is 24.
  std::vector<uint8_t> bytes(sizeof(nlmsghdr) + sizeof(nlmsgerr) + shape.echoedPayload, 0);
  nlmsgerr error{};
  error.error = shape.error;
  // The echoed length counts the request's header plus its payload, which is the same whether or
  // not NLM_F_CAPPED is set.
  error.msg.nlmsg_len = static_cast<uint32_t>(sizeof(nlmsghdr) + shape.echoedPayload);
  error.msg.nlmsg_seq = shape.seq;
  std::memcpy(bytes.data() + sizeof(nlmsghdr), &error, sizeof error);
  uint16_t flags = shape.capped ? NLM_F_CAPPED : 0;
  if (!shape.explanation.empty()) {
    flags |= NLM_F_ACK_TLVS;
    // The attribute length counts its header, the text and the text's terminating NUL; for "x"
    // that is 4 + 2 = 6 bytes, padded to 8 by NLA_ALIGN.
    nlattr attribute{static_cast<uint16_t>(NLA_HDRLEN + shape.explanation.size() + 1), NLMSGERR_ATTR_MSG};
    size_t at = bytes.size();
    bytes.resize(at + NLA_ALIGN(attribute.nla_len), 0);
    std::memcpy(bytes.data() + at, &attribute, sizeof attribute);
    std::memcpy(bytes.data() + at + NLA_HDRLEN, shape.explanation.c_str(), shape.explanation.size() + 1);
  }
  // The adjustment is applied as a signed value, so -8 on the plain 36-byte success reply declares
  // 28 bytes, which is shorter than the header plus the error record.
  nlmsghdr header{static_cast<uint32_t>(static_cast<int32_t>(bytes.size()) + shape.lengthAdjust), NLMSG_ERROR, flags,
                  shape.seq, 0};
  std::memcpy(bytes.data(), &header, sizeof header);
  return bytes;
}

TEST(NetlinkAck, ReadsTheKernelsAnswer) {
  struct Case {
    const char* name;
    AckShape shape;
    int error;
    std::string message;
  } cases[] = {
      {"success", {}, 0, ""},
      {"refusal without explanation", {.error = -EEXIST}, EEXIST, ""},
      {"refusal with explanation", {.error = -EINVAL, .explanation = "Invalid prefix length"}, EINVAL,
       "Invalid prefix length"},
      {"explanation after a whole echoed request",
       {.error = -ENODEV, .capped = false, .echoedPayload = 24, .explanation = "No such device"}, ENODEV,
       "No such device"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The expected sequence matches AckShape's default seq of 7.
    auto ack = parseAck(ackDatagram(c.shape), 7);
    ASSERT_TRUE(ack) << ack.error().message();
    EXPECT_EQ(ack->error, c.error);
    EXPECT_EQ(ack->message, c.message);
  }
}

TEST(NetlinkAck, AMalformedOrForeignReplyIsAnErrorNotAnAnswer) {
  struct Case {
    const char* name;
    std::vector<uint8_t> datagram;
  } cases[] = {
      {"empty", {}},
      {"acknowledges another request", ackDatagram({.seq = 8})},
      {"shorter than an error record", ackDatagram({.lengthAdjust = -8})},
      {"length beyond the datagram", ackDatagram({.lengthAdjust = 8})},
      {"positive error", ackDatagram({.error = 5})},
      {"a message before the answer whose length is above INT_MAX",
       [] {
         // The first message answers sequence 6, so the parser has to step over it by its length
         // to reach the answer to 7.
         auto bytes = ackDatagram({.seq = 6});
         auto answer = ackDatagram({});
         bytes.insert(bytes.end(), answer.begin(), answer.end());
         reinterpret_cast<nlmsghdr*>(bytes.data())->nlmsg_len = 0x9d9d9d9d;
         return bytes;
       }()},
      {"echoed request longer than the reply",
       [] {
         auto bytes = ackDatagram({.error = -EINVAL, .capped = false, .explanation = "x"});
         // An echoed length of 4096 puts the explanation's offset far past the end of the
         // datagram.
         reinterpret_cast<nlmsgerr*>(bytes.data() + sizeof(nlmsghdr))->msg.nlmsg_len = 4096;
         return bytes;
       }()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto ack = parseAck(c.datagram, 7);
    ASSERT_FALSE(ack);
    EXPECT_EQ(ack.error().error, EBADMSG);
  }
}

}  // namespace
