// The helper as a whole process across its life: what it sets up at start,
// what a killed run leaves for the next one, and who may start what.
#include <sys/mount.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "extension/ExtensionTestSupport.h"
#include "netext/NETunnelClient.h"
#include "support/ShellOutput.h"

namespace {

using namespace extension_test;
using ::testing::HasSubstr;
using ::testing::Not;


// The soft and hard open-file limits of a process, as /proc shows them.
std::pair<std::string, std::string> openFileLimits(pid_t pid) {
  std::ifstream limits("/proc/" + std::to_string(pid) + "/limits");
  for (std::string line; std::getline(limits, line);) {
    if (!line.starts_with("Max open files")) continue;
    std::istringstream fields(line.substr(std::string("Max open files").size()));
    std::string soft, hard;
    fields >> soft >> hard;
    return {soft, hard};
  }
  return {};
}

TEST(HelperLifeTest, ARestartedHelperRemovesTheRulesAKilledOneLeftAndRaisesItsFileLimit) {
  inHelperSandbox([](HelperSandbox& killed) {
    StandInMainApp app;
    auto client = NETunnelClient::connect();
    ASSERT_TRUE(client) << client.error().message();
    ASSERT_FALSE((*client)->startTunnel(startOptions(app.pid()), kStartTimeout));
    ASSERT_THAT(shellOutput("ip rule show"), HasSubstr("32000:"));
    killed.helper().kill();

    HelperSandbox restarted(kHelperPath);
    EXPECT_THAT(shellOutput("ip rule show") + shellOutput("ip -6 rule show"), Not(HasSubstr("32000:")));
    auto [soft, hard] = openFileLimits(restarted.helperPid());
    EXPECT_FALSE(soft.empty());
    EXPECT_EQ(soft, hard);
  });
}

// An unprivileged member of the control group (setpriv) names root's process:
// the framework refuses before the provider runs, and says why.
TEST(HelperLifeTest, AGroupMemberMayNameOnlyItsOwnProcess) {
  std::thread thread([] {
    try {
      enterTestNamespaces();
      // The group "tarvo" in this mount namespace only.
      std::ofstream("/run/group") << readWholeFile("/etc/group") << "tarvo:x:4242:\n";
      ASSERT_EQ(mount("/run/group", "/etc/group", nullptr, MS_BIND, nullptr), 0);
      HelperSandbox sandbox(kHelperPath);
      std::vector<std::string> arguments = {"--reuid=65534", "--regid=4242", "--clear-groups",
                                            kSampleAppPath,  "--pid",        std::to_string(sandbox.helperPid()),
                                            "--no-bind"};
      arguments.insert(arguments.end(), kTunnelFlags.begin(), kTunnelFlags.end());
      ProgramRun run = runToEnd("/usr/bin/setpriv", arguments);
      EXPECT_NE(run.exitStatus, 0);
      EXPECT_THAT(run.output, HasSubstr("belongs to another user"));
      std::string records;
      for (const std::string& record : sandbox.takeUnifiedLogRecords()) records += record + "\n";
      EXPECT_THAT(records, HasSubstr("NETunnel: refused a start of tunnel default for user 65534"));
      EXPECT_THAT(records, HasSubstr("belongs to another user"));
      EXPECT_THAT(sandbox.logMessages(), ::testing::IsEmpty()) << "the provider ran";
      EXPECT_TRUE(tunnelInterfaces().empty());
    } catch (const std::exception& failure) {
      ADD_FAILURE() << failure.what();
    }
  });
  thread.join();
}

}  // namespace
