// A framework error reaches the main application as the framework made it:
// settings that decode, but that the kernel refuses to apply.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>

#include "extension/ExtensionTestSupport.h"
#include "netext/NEErrors.h"
#include "netext/NETunnelClient.h"

namespace {

using namespace extension_test;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

TEST(FrameworkErrorTest, KernelRefusalReachesTheClientUnchanged) {
  inHelperSandbox([](HelperSandbox& sandbox) {
    // With IPv6 off in the namespace, the kernel refuses the IPv6 address.
    for (const char* setting : {"/proc/sys/net/ipv6/conf/all/disable_ipv6", "/proc/sys/net/ipv6/conf/default/disable_ipv6"}) {
      std::ofstream(setting) << "1\n";
    }
    StandInMainApp app;
    auto client = NETunnelClient::connect();
    ASSERT_TRUE(client) << client.error().message();
    RefPtr<NSError> error = (*client)->startTunnel(startOptions(app.pid()), kStartTimeout);

    ASSERT_TRUE(error);
    EXPECT_EQ(text(error->domain()), text(NETunnelErrorDomain));
    EXPECT_EQ(error->code(), NETunnelErrorConfigurationFailed);
    EXPECT_THAT(text(error->localizedDescription()), ::testing::HasSubstr("IPv6 is disabled"));
    // What the helper was handed is what the client got.
    EXPECT_THAT(sandbox.logMessages(), ElementsAre(versionLine(), pidLine(app.pid()),
                                                   "setTunnelNetworkSettings completed, error: " +
                                                       text(error->description())));
    EXPECT_FALSE(app.datagramWaiting());
    EXPECT_THAT(tunnelInterfaces(), IsEmpty());
    // The start had switched forwarding on before; that stays.
    EXPECT_EQ(kernelSetting("net/ipv4/ip_forward"), "1");
  });
}

}  // namespace
