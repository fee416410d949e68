// Starts the helper refuses on their options alone: the exact message, and
// nothing done but the two log lines (no forwarding, no interface).
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>

#include "extension/ExtensionTestSupport.h"
#include "kit/TRError.h"
#include "netext/NEIPv4Settings.h"
#include "netext/NETunnelClient.h"

namespace {

using namespace extension_test;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Each case expects one of these two texts: the pid cases the first, the tunnel cases the second.
// It is the error's localized description when the test asks, and follows "start failed: " in
// sample-app's output when sample-app asks.
constexpr char kNotStartedByMainApp[] = "Must be started by the main app";
constexpr char kInvalidSettings[] = "Invalid tunnel settings";

// One refused start: `options` set means the test asks through the framework client, and otherwise
// sample-app runs with `sampleAppFlags`.
struct RefusalCase {
  const char* name;
  // Sent by the test through the framework client when set (its own pid
  // where a pid is sent); otherwise sample-app runs with `sampleAppFlags`.
  std::function<Ref<NSDictionary>()> options;
  std::vector<std::string> sampleAppFlags;
  // Bytes sample-app sends as "tunnel" (--tunnel-file), when set.
  std::function<std::string()> tunnelBytes;
  const char* message;
  // True only for the cases whose pid is missing, 0 or not a number, which the helper logs as pid
  // 0.
  bool logsPidZero;  // else the pid of the process that asked
};

void PrintTo(const RefusalCase& refusal, std::ostream* out) { *out << refusal.name; }

// A serialized NEIPv4Settings, sound as an archive but not a tunnel, for the case that expects
// kInvalidSettings.
std::string archiveOfAnotherClass() {
  auto ipv4 = NEIPv4Settings::create(NSArray::create({"10.1.0.1"_ns}), NSArray::create({"255.255.255.0"_ns}));
  auto data = LX_serializationToData(ipv4);
  return std::string(reinterpret_cast<const char*>(data->bytes()), data->length());
}

const RefusalCase kRefusals[] = {
    {"NoPid", [] { return NSDictionary::create({{"tunnel"_ns, tunnelArchive(kTunnelFlags)}}); }, {}, nullptr,
     kNotStartedByMainApp, true},
    {"PidZero", nullptr, {"--pid", "0"}, nullptr, kNotStartedByMainApp, true},
    {"PidTextWithoutNumber", nullptr, {"--pid-text", "main app"}, nullptr, kNotStartedByMainApp, true},
    {"NoTunnel", [] { return NSDictionary::create({{"pid"_ns, NSNumber::numberWithInt(getpid())}}); }, {}, nullptr,
     kInvalidSettings, false},
    {"TunnelNotData",
     [] { return NSDictionary::create({{"pid"_ns, NSNumber::numberWithInt(getpid())}, {"tunnel"_ns, "10.77.0.1"_ns}}); },
     {}, nullptr, kInvalidSettings, false},
    {"TunnelNotAnArchive", nullptr, {}, [] { return std::string("bplist00 but not really\x01\x02", 25); },
     kInvalidSettings, false},
    {"TunnelArchiveOfAnotherClass", nullptr, {}, archiveOfAnotherClass, kInvalidSettings, false},
};

class StartRefusalTest : public ::testing::TestWithParam<RefusalCase> {};

TEST_P(StartRefusalTest, RefusesWithItsMessageAndDoesNothingElse) {
  const RefusalCase& refusal = GetParam();
  inHelperSandbox([&](HelperSandbox& sandbox) {
    pid_t asking;
    // The client path checks the returned NSError itself, and the other path checks sample-app's
    // output and exit status.
    if (refusal.options) {
      auto client = NETunnelClient::connect();
      ASSERT_TRUE(client) << client.error().message();
      RefPtr<NSError> error = (*client)->startTunnel(refusal.options(), kStartTimeout);
      ASSERT_TRUE(error);
      EXPECT_EQ(text(error->domain()), "TRErrorDomain");
      EXPECT_EQ(error->code(), 0);
      EXPECT_EQ(text(error->localizedDescription()), refusal.message);
      // The refusal's userInfo carries exactly one entry.
      EXPECT_EQ(error->userInfo()->count(), 1u);
      // The test sent its own pid, so that is the pid the helper logs.
      asking = getpid();
    } else {
      std::vector<std::string> arguments = refusal.sampleAppFlags;
      if (refusal.tunnelBytes) {
        // The temporary stream is flushed and closed at the end of this statement, before
        // sample-app reads the file.
        std::ofstream("/tmp/tunnel-bytes", std::ios::binary) << refusal.tunnelBytes();
        arguments.insert(arguments.end(), {"--tunnel-file", "/tmp/tunnel-bytes"});
      } else {
        // Valid tunnel flags, so the pid flags alone cause the refusal.
        arguments.insert(arguments.end(), kTunnelFlags.begin(), kTunnelFlags.end());
      }
      ProgramRun run = runToEnd(kSampleAppPath, arguments);
      EXPECT_EQ(run.output, std::string("start failed: ") + refusal.message + "\n");
      EXPECT_EQ(run.exitStatus, 1);
      asking = run.pid;
    }

    // Exactly these two lines, so the helper logged nothing after reading the pid.
    EXPECT_THAT(sandbox.logMessages(), ElementsAre(versionLine(), pidLine(refusal.logsPidZero ? 0 : asking)));
    EXPECT_THAT(sandbox.forwardingCommands(), IsEmpty());
    // Forwarding stays off and no tunnel interface exists, so nothing was set up.
    EXPECT_EQ(kernelSetting("net/ipv4/ip_forward"), "0");
    EXPECT_THAT(tunnelInterfaces(), IsEmpty());
  });
}

// Each instance is named after its case, e.g.
// Options/StartRefusalTest.RefusesWithItsMessageAndDoesNothingElse/NoPid.
INSTANTIATE_TEST_SUITE_P(Options, StartRefusalTest, ::testing::ValuesIn(kRefusals),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
