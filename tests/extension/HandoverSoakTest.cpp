// Many starts in a row, each handing a descriptor to the main application:
// the helper's open descriptors and resident memory stay flat. The count is
// TARVO_SOAK_STARTS (default 500). The helper runs the real forwarding
// commands.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "extension/ExtensionTestSupport.h"
#include "netext/NETunnelClient.h"

namespace {

using namespace extension_test;

int soakStarts() {
  const char* setting = std::getenv("TARVO_SOAK_STARTS");
  return setting ? std::atoi(setting) : 500;
}

// Starts first, so that what is made once (threads, pools, caches) is made
// before the measure.
constexpr int kWarmUpStarts = 20;
// What resident memory may grow by over the soak without a leak (allocator
// slack of the provider threads): a leak of 1 KiB per start goes past it
// within 500 starts. Under the sanitizers freed memory is held back on
// purpose, so only descriptors are checked there.
constexpr long kAllowedGrowthKiB = 512;
#ifdef TARVO_SANITIZED_HELPER
constexpr bool kMemoryIsMeaningful = false;
#else
constexpr bool kMemoryIsMeaningful = true;
#endif

// The helper's descriptor count once it is idle: the helper closes a
// start's handover socket just after it has answered the start, so the
// count is the least seen over a short while.
std::size_t settledDescriptorCount(const HelperSandbox& sandbox) {
  std::size_t least = sandbox.descriptorCount();
  for (int look = 0; look < 20; ++look) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    least = std::min(least, sandbox.descriptorCount());
  }
  return least;
}

TEST(HandoverSoakTest, StartsInARowLeaveDescriptorsAndMemoryFlat) {
  const int starts = soakStarts();
  inHelperSandbox([&](HelperSandbox& sandbox) {
    StandInMainApp app;
    auto client = NETunnelClient::connect();
    ASSERT_TRUE(client) << client.error().message();
    const Ref<NSDictionary> options = startOptions(app.pid());
    auto startAndReceive = [&](int start) {
      RefPtr<NSError> error = (*client)->startTunnel(options, kStartTimeout);
      ASSERT_FALSE(error) << "start " << start << ": " << text(error->description());
      auto tun = app.receive();
      ASSERT_TRUE(tun) << "start " << start << ": " << tun.error().message();
    };

    for (int start = 0; start < kWarmUpStarts; ++start) ASSERT_NO_FATAL_FAILURE(startAndReceive(start));
    const std::size_t descriptorsBefore = settledDescriptorCount(sandbox);
    const std::vector<std::string> kindsBefore = sandbox.descriptorKinds();
    const long residentBefore = sandbox.residentKiB();

    const auto began = std::chrono::steady_clock::now();
    for (int start = 0; start < starts; ++start) ASSERT_NO_FATAL_FAILURE(startAndReceive(start));
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();

    const std::size_t descriptorsAfter = settledDescriptorCount(sandbox);
    const long residentAfter = sandbox.residentKiB();
    std::printf("soak: %d starts in %.1f s (%.1f ms each); descriptors %zu -> %zu; VmRSS %ld -> %ld KiB\n", starts,
                seconds, seconds * 1000 / starts, descriptorsBefore, descriptorsAfter, residentBefore, residentAfter);
    RecordProperty("starts", starts);
    RecordProperty("descriptors_before", static_cast<int>(descriptorsBefore));
    RecordProperty("descriptors_after", static_cast<int>(descriptorsAfter));
    RecordProperty("vmrss_kib_before", static_cast<int>(residentBefore));
    RecordProperty("vmrss_kib_after", static_cast<int>(residentAfter));

    EXPECT_EQ(descriptorsAfter, descriptorsBefore);
    EXPECT_EQ(sandbox.descriptorKinds(), kindsBefore);
    if (kMemoryIsMeaningful) {
      EXPECT_LE(residentAfter - residentBefore, kAllowedGrowthKiB);
    }
  }, HelperSandbox::Forwarding::real);
}

}  // namespace
