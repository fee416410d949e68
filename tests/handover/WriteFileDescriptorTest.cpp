// The helper's send of the handover datagram: it never waits long on a
// receiver that does not take it.
#include <fcntl.h>
#include <sys/socket.h>

#include <gtest/gtest.h>

#include <chrono>

#include "DescriptorHandover.h"

namespace {

using Clock = std::chrono::steady_clock;

// Non-blocking sends fill the datagram pair's queue until one fails with EAGAIN. The blocking
// writeFileDescriptor must then give up after no less than kHandoverSendBound and less than one
// second more. Taking one datagram off the receiver makes room, so the next send goes out.
TEST(WriteFileDescriptorTest, AFullReceiverFailsTheSendWithinTheBound) {
  int ends[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0, ends), 0);
  UniqueFd sender(ends[0]), receiver(ends[1]);
  UniqueFd file(::open("/dev/null", O_RDONLY | O_CLOEXEC));

  int queued = 0;
  while (sendHandoverDatagram(sender.get(), file.get(), MSG_DONTWAIT) == 1) ++queued;
  ASSERT_EQ(errno, EAGAIN);
  ASSERT_GT(queued, 0);

  const auto began = Clock::now();
  EXPECT_FALSE(writeFileDescriptor(sender.get(), file.get()));
  const auto took = Clock::now() - began;
  EXPECT_GE(took, kHandoverSendBound);
  EXPECT_LT(took, kHandoverSendBound + std::chrono::seconds(1));

  // Room again: the datagram goes out.
  ASSERT_TRUE(receiveHandoverDatagram(receiver.get()));
  EXPECT_TRUE(writeFileDescriptor(sender.get(), file.get()));
}

TEST(WriteFileDescriptorTest, NegativeDescriptorsSendNothing) {
  int ends[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0, ends), 0);
  UniqueFd sender(ends[0]), receiver(ends[1]);
  // A negative descriptor on either side fails the call. The MSG_DONTWAIT receive that finds
  // nothing afterwards shows neither attempt sent a datagram.
  EXPECT_FALSE(writeFileDescriptor(-1, receiver.get()));
  EXPECT_FALSE(writeFileDescriptor(sender.get(), -1));
  EXPECT_FALSE(receiveHandoverDatagram(receiver.get(), MSG_DONTWAIT));
}

}  // namespace
