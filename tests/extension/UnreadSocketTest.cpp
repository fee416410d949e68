// A main application that stops reading its handover socket: once its
// queue is full the helper gives up on the send at once ("tranfser
// failed") instead of waiting on it, and goes on answering everyone else.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>

#include "extension/ExtensionTestSupport.h"
#include "netext/NETunnelClient.h"

namespace {

using namespace extension_test;
using Clock = std::chrono::steady_clock;

// More starts than any handover socket queues datagrams for.
constexpr int kMostStarts = 64;

TEST(UnreadSocketTest, AFullQueueFailsTheTransferAndHoldsNobodyUp) {
  inHelperSandbox([](HelperSandbox& sandbox) {
    StandInMainApp unread;
    auto client = NETunnelClient::connect();
    ASSERT_TRUE(client) << client.error().message();

    RefPtr<NSError> error;
    int delivered = 0;
    Clock::duration lastStart{};
    while (!error && delivered < kMostStarts) {
      const auto began = Clock::now();
      error = (*client)->startTunnel(startOptions(unread.pid()), std::chrono::seconds(10));
      lastStart = Clock::now() - began;
      if (!error) ++delivered;
    }
    ASSERT_TRUE(error) << delivered << " datagrams queued on a socket nobody reads";
    EXPECT_GT(delivered, 0);
    EXPECT_EQ(text(error->domain()), "TRErrorDomain");
    EXPECT_EQ(text(error->localizedDescription()), "tranfser failed");
    EXPECT_LT(lastStart, std::chrono::seconds(2));

    // Another main application is served as before.
    StandInMainApp next;
    auto other = NETunnelClient::connect();
    ASSERT_TRUE(other) << other.error().message();
    ASSERT_FALSE((*other)->startTunnel(startOptions(next.pid()), kStartTimeout));
    auto tun = next.receive();
    ASSERT_TRUE(tun) << tun.error().message();
    EXPECT_THAT(tunInterfaceName(tun->get()), ::testing::StartsWith("utun"));
    EXPECT_THAT(sandbox.logMessages(), ::testing::Contains("setTunnelNetworkSettings completed, error: (null)"));
  });
}

}  // namespace
