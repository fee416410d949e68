// A tunnel's life through the helper: a start that hands over a working
// descriptor, its end by the main application's exit or a stop, starts in a
// row, the handover with nobody bound, and the log the helper keeps.
#include <signal.h>
#include <time.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include <algorithm>

#include "extension/ExtensionTestSupport.h"
#include "netext/NETunnelClient.h"

namespace {

using namespace extension_test;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::StartsWith;

// The message each successful start logs once its network settings are applied; "(null)" stands in
// the error slot when there is none.
const std::string kApplied = "setTunnelNetworkSettings completed, error: (null)";

// Turns a failed connection into an exception carrying the error's message, so callers get either
// a connected client or an exception.
std::unique_ptr<NETunnelClient> connectClient() {
  auto client = NETunnelClient::connect();
  if (!client) throw std::runtime_error(client.error().message());
  return std::move(client.value());
}

// Checks the cancellation the helper sends when the watched main application exits. Its ASSERTs
// return from this helper only, so the calling test carries on after a failure here.
void expectMainAppDidQuit(const std::optional<RefPtr<NSError>>& cancellation) {
  ASSERT_TRUE(cancellation.has_value()) << "no cancellation";
  ASSERT_TRUE(*cancellation);
  EXPECT_EQ(text((*cancellation)->domain()), "TRErrorDomain");
  EXPECT_EQ((*cancellation)->code(), 0);
  EXPECT_EQ(text((*cancellation)->localizedDescription()), "Main app did quit");
}

TEST(TunnelLifeTest, SampleAppGetsATunnelThatAnswersPingsUntilItQuits) {
  inHelperSandbox([](HelperSandbox& sandbox) {
    std::vector<std::string> flags = kTunnelFlags;
    // An MTU other than the default, checked on the interface further down.
    flags.insert(flags.end(), {"--mtu", "1400"});
    SandboxProcess app =
        SandboxProcess::start(kSampleAppPath, SandboxProcess::Options().arguments(flags).outputPath("/tmp/app.out"));
    // Waits for whichever outcome line appears, so a failed start shows up as its own message
    // instead of a missing success line.
    const std::string outcome = waitForLine("/tmp/app.out", {"tunnel up: ", "start failed: "});
    ASSERT_THAT(outcome, StartsWith("tunnel up: utun")) << readWholeFile("/tmp/app.out");

    // sample-app answers on the descriptor as the tunnel's far side.
    EXPECT_EQ(std::system("ping -c 2 -i 0.2 -W 2 10.77.0.2 >/dev/null 2>&1"), 0);
    EXPECT_EQ(std::system("ping -6 -c 2 -i 0.2 -W 2 fd77::2 >/dev/null 2>&1"), 0);
    // Strips the "tunnel up: " prefix to get the interface name, e.g. "tunnel up: utun3" gives
    // "utun3", whose MTU must be the 1400 asked for.
    EXPECT_EQ(interfaceMTU(outcome.substr(std::string("tunnel up: ").size())), 1400);

    // One start logs the version, then the app's pid, then the settings result, in that order.
    EXPECT_THAT(sandbox.logMessages(), ElementsAre(versionLine(), pidLine(app.pid()), kApplied));
    EXPECT_THAT(sandbox.forwardingCommands(), ElementsAreArray(kForwardingCommands));
    // The start switches on both IPv4 and IPv6 forwarding.
    EXPECT_EQ(kernelSetting("net/ipv4/ip_forward"), "1");
    EXPECT_EQ(kernelSetting("net/ipv6/conf/all/forwarding"), "1");

    // Its exit ends the tunnel.
    ::kill(app.pid(), SIGTERM);
    // Allows up to ten seconds for sample-app to exit on SIGTERM before the interface is expected
    // to be gone.
    EXPECT_TRUE(app.waitForExit(std::chrono::seconds(10)));
    EXPECT_TRUE(waitForNoTunnelInterface());
    // Forwarding stays on.
    EXPECT_EQ(kernelSetting("net/ipv4/ip_forward"), "1");
  });
}

TEST(TunnelLifeTest, MainAppExitCancelsTheTunnel) {
  inHelperSandbox([](HelperSandbox& sandbox) {
    StandInMainApp app;
    auto client = connectClient();
    // startTunnel returns an error, so a null result means the start succeeded.
    ASSERT_FALSE(client->startTunnel(startOptions(app.pid()), kStartTimeout));
    // Closed at once: a TUN interface lives while any descriptor of it is open.
    ASSERT_TRUE(app.receive());
    // Taken after the start's lines are written, so any difference afterwards could only come from
    // the exit.
    const auto linesBefore = sandbox.logLines();

    app.process().kill();
    expectMainAppDidQuit(client->waitForCancellation(std::chrono::seconds(10)));
    EXPECT_TRUE(waitForNoTunnelInterface());
    EXPECT_EQ(sandbox.logLines(), linesBefore);  // the cancellation is not logged
  });
}

TEST(TunnelLifeTest, StopLogsItsReasonAndALaterExitChangesNothing) {
  inHelperSandbox([](HelperSandbox& sandbox) {
    StandInMainApp app;
    auto client = connectClient();
    ASSERT_FALSE(client->startTunnel(startOptions(app.pid()), kStartTimeout));
    ASSERT_TRUE(app.receive());

    // The stop succeeds and logs its reason code after the start's three messages.
    EXPECT_FALSE(client->stopTunnel(kStartTimeout));
    EXPECT_THAT(sandbox.logMessages(),
                ElementsAre(versionLine(), pidLine(app.pid()), kApplied, "stopTunnelWithReason: 1"));
    EXPECT_TRUE(waitForNoTunnelInterface());

    // The stopped provider is gone: the main application's exit reaches no one.
    app.process().kill();
    // Half a second without a cancellation shows that nothing still watches the app, while the
    // client's own connection stays open.
    EXPECT_FALSE(client->waitForCancellation(std::chrono::milliseconds(500)).has_value());
    EXPECT_TRUE(client->connected());
  });
}

TEST(TunnelLifeTest, TwoStartsInARowEachHandOverADescriptor) {
  inHelperSandbox([](HelperSandbox& sandbox) {
    StandInMainApp app;
    auto client = connectClient();
    std::vector<std::string> interfaces;
    for (int start = 0; start < 2; ++start) {
      SCOPED_TRACE(start);
      ASSERT_FALSE(client->startTunnel(startOptions(app.pid()), kStartTimeout));
      auto tun = app.receive();
      ASSERT_TRUE(tun) << tun.error().message();
      // Records each descriptor's interface name to compare with the interfaces left afterwards.
      interfaces.push_back(tunInterfaceName(tun->get()));
    }
    // The second start replaced the first start's interface, which the
    // framework deletes just after the handover.
    EXPECT_THAT(interfaces, ::testing::Each(StartsWith("utun")));
    // Polls for at most 200 × 10 ms = 2 s until only one tunnel interface remains, because the
    // first one is removed after the handover rather than at once.
    for (int wait = 0; wait < 200 && tunnelInterfaces().size() > 1; ++wait) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // The one interface left is the second start's.
    EXPECT_THAT(tunnelInterfaces(), ElementsAre(interfaces[1]));
    EXPECT_THAT(sandbox.logMessages(), ElementsAre(versionLine(), pidLine(app.pid()), kApplied, versionLine(),
                                                   pidLine(app.pid()), kApplied));
    // Each start runs the forwarding commands again, so the expected list is kForwardingCommands
    // twice over.
    std::vector<std::string> twice = kForwardingCommands;
    twice.insert(twice.end(), kForwardingCommands.begin(), kForwardingCommands.end());
    EXPECT_THAT(sandbox.forwardingCommands(), ElementsAreArray(twice));

    // The second start's watch still ends the tunnel.
    app.process().kill();
    expectMainAppDidQuit(client->waitForCancellation(std::chrono::seconds(10)));
  });
}

TEST(TunnelLifeTest, NobodyBoundAtTheSocketFailsTheTransfer) {
  inHelperSandbox([](HelperSandbox& sandbox) {
    // --no-bind goes before the tunnel flags. The app then never binds its handover socket, so the
    // helper's connect() finds no socket file there.
    std::vector<std::string> arguments = {"--no-bind"};
    arguments.insert(arguments.end(), kTunnelFlags.begin(), kTunnelFlags.end());
    ProgramRun run = runToEnd(kSampleAppPath, arguments);
    EXPECT_EQ(run.output, "start failed: tranfser failed\n");
    // The start failure goes with exit status 1.
    EXPECT_EQ(run.exitStatus, 1);
    EXPECT_THAT(sandbox.logMessages(), ElementsAre(versionLine(), pidLine(run.pid), kApplied,
                                                   "connect() failed: No such file or directory"));
  });
}

// Seconds since the epoch of a log line's local date-time.
time_t localTimeOf(const std::string& dateTime) {
  // Zeroed so that fields strptime leaves unset are defined. tm_isdst = -1 lets mktime work out
  // daylight saving from local rules, so a summer stamp is not an hour off.
  tm fields{};
  fields.tm_isdst = -1;
  // A string not in this form gives -1, which then fails the range checks in the caller.
  if (!strptime(dateTime.c_str(), "%Y-%m-%d %H:%M:%S", &fields)) return -1;
  return mktime(&fields);
}

TEST(TunnelLifeTest, LogFileLinesHaveTheLogFormAndMatchTheUnifiedLog) {
  inHelperSandbox([](HelperSandbox& sandbox) {
    // Whole seconds around the start and the stop. Each log stamp, truncated to seconds, must fall
    // inside them, with one second of slack on either side.
    const time_t before = time(nullptr);
    StandInMainApp app;
    auto client = connectClient();
    ASSERT_FALSE(client->startTunnel(startOptions(app.pid()), kStartTimeout));
    ASSERT_FALSE(client->stopTunnel(kStartTimeout));
    const time_t after = time(nullptr);

    const std::vector<std::string> lines = sandbox.logLines();
    // The start logs three lines and the stop one: version, pid, settings result, stop reason.
    ASSERT_EQ(lines.size(), 4u);
    // The file's last line is also ended by a newline.
    EXPECT_EQ(readWholeFile(sandbox_paths::kLogFile).back(), '\n');
    for (const std::string& line : lines) {
      SCOPED_TRACE(line);
      auto parsed = HelperLogLine::parse(line);
      ASSERT_TRUE(parsed) << "not of the form \"DATE TIME.MICROS MARK[MODULE] MESSAGE\"";
      EXPECT_EQ(parsed->module, "PacketTunnelProvider");
      const time_t stamp = localTimeOf(parsed->dateTime);
      EXPECT_GE(stamp, before - 1);
      EXPECT_LE(stamp, after + 1);
    }

    // The same lines went to the unified log, which also has the start-up
    // line that the file never gets.
    const std::vector<std::string> records = sandbox.takeUnifiedLogRecords();
    EXPECT_THAT(records, ::testing::Contains(::testing::EndsWith("Tarvo Mac NE started")));
    std::vector<std::string> providerRecords;
    // Keeps only the records tagged with the provider's module; these must equal the file's lines
    // in the same order.
    std::copy_if(records.begin(), records.end(), std::back_inserter(providerRecords),
                 [](const std::string& record) { return record.find("[PacketTunnelProvider] ") != std::string::npos; });
    EXPECT_EQ(providerRecords, lines);
    // The start-up line reaches only the unified log, never the file.
    for (const std::string& line : lines) EXPECT_THAT(line, ::testing::Not(::testing::HasSubstr("NE started")));
  });
}

}  // namespace
