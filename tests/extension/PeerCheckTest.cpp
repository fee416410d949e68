// Who receives the tunnel's descriptor: only a main application whose
// signature is valid and satisfies the requirement, and only on a socket it
// holds. The test binds the handover socket itself and hands it down to the
// main application, so it sees any descriptor that is sent.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>

#include <optional>

#include "extension/ExtensionTestSupport.h"

namespace {

using namespace extension_test;
using ::testing::ElementsAre;

constexpr char kRefused[] = "start failed: Main app signature check failed\n";
// What --no-bind makes sample-app say after a start that succeeded.
constexpr char kStartedWithoutOwnSocket[] = "start failed: no handover socket to receive the descriptor on\n";

// A main application to try: the program to run, the flags it needs
// besides the tunnel's, and the pid the helper is told (0: its own).
struct MainApp {
  std::string program;
  std::vector<std::string> flags;
  pid_t claimedPid = 0;
};

// What a copy is signed as, when its signature is sound in itself.
struct SignedAs {
  const char* identifier;
  const char* team;
};

struct PeerCase {
  const char* name;
  std::function<MainApp(std::vector<SandboxProcess>& others)> make;
  bool delivered;
  // When set, the copy's signature satisfies the requirement made for
  // this identifier and team, so a refusal is the mismatch's doing.
  std::optional<SignedAs> signedAs;
};

void PrintTo(const PeerCase& peer, std::ostream* out) { *out << peer.name; }

// The build's requirement, for another identifier and team.
std::string requirementFor(const SignedAs& as) {
  return std::string("anchor apple generic and identifier \"") + as.identifier +
         "\" and (certificate leaf[field.1.2.840.113635.100.6.1.9] or certificate 1[field.1.2.840.113635.100.6.2.6] "
         "and certificate leaf[field.1.2.840.113635.100.6.1.13] and certificate leaf[subject.OU] = \"" +
         as.team + "\")";
}

std::string sampleAppCopy(const std::string& name) {
  const std::string copy = "/tmp/" + name;
  copyProgram(kSampleAppPath, copy);
  return copy;
}

const PeerCase kPeers[] = {
    {"SignedSampleApp", [](auto&) { return MainApp{kSampleAppPath, {}, 0}; }, true, std::nullopt},
    {"Unsigned",
     [](auto&) {
       std::string copy = sampleAppCopy("unsigned-app");
       stripSignature(copy);
       return MainApp{copy, {}, 0};
     },
     false, std::nullopt},
    {"OtherTeam",
     [](auto&) {
       std::string copy = sampleAppCopy("other-team-app");
       SigningLeaf leaf = makeLeafOfTeam(kMakeDevCerts, kDevCertsFolder, "/tmp/certs", "otherteam", "TARVODEV02");
       signProgram(kCodesignPath, copy, leaf, kMainAppIdentifier);
       return MainApp{copy, {}, 0};
     },
     false, SignedAs{kMainAppIdentifier, "TARVODEV02"}},
    {"OtherIdentifier",
     [](auto&) {
       std::string copy = sampleAppCopy("other-identifier-app");
       signProgram(kCodesignPath, copy, SigningLeaf{kDevCertsFolder}, "org.tarvo.other-app");
       return MainApp{copy, {}, 0};
     },
     false, SignedAs{"org.tarvo.other-app", "TARVODEV01"}},
    {"Tampered",
     [](auto&) {
       std::string copy = sampleAppCopy("tampered-app");
       changeOneByte(copy, "this text");
       return MainApp{copy, {}, 0};
     },
     false, std::nullopt},
    {"ImpostorClaimingSignedProcess",
     [](std::vector<SandboxProcess>& others) {
       others.push_back(SandboxProcess::start(signedSleep(), SandboxProcess::Options().arguments({"1000"})));
       std::string copy = sampleAppCopy("impostor-app");
       stripSignature(copy);
       return MainApp{copy, {}, others.back().pid()};
     },
     false, std::nullopt},
};

class PeerCheckTest : public ::testing::TestWithParam<PeerCase> {};

TEST_P(PeerCheckTest, DescriptorReachesOnlyAVerifiedHolder) {
  const PeerCase& peer = GetParam();
  inHelperSandbox([&](HelperSandbox& sandbox) {
    std::vector<SandboxProcess> others;
    MainApp app = peer.make(others);
    if (peer.signedAs) {
      ProgramRun verify = runToEnd(kCodesignPath, {"--verify", "--anchor", std::string(kDevCertsFolder) + "/root.pem",
                                                   "--requirement", requirementFor(*peer.signedAs), app.program});
      ASSERT_EQ(verify.exitStatus, 0) << verify.output;
    }

    auto receiver = bindHandoverSocket(sandbox_paths::kHandoverSocket);
    ASSERT_TRUE(receiver) << receiver.error().message();
    std::vector<std::string> arguments = app.flags;
    if (app.claimedPid != 0) arguments.insert(arguments.end(), {"--pid", std::to_string(app.claimedPid)});
    arguments.push_back("--no-bind");
    arguments.insert(arguments.end(), kTunnelFlags.begin(), kTunnelFlags.end());
    ProgramRun run = runToEnd(app.program, arguments, {{receiver->get(), kHandedDownSocket}});

    EXPECT_EQ(run.output, peer.delivered ? kStartedWithoutOwnSocket : kRefused);
    ASSERT_EQ(datagramWaiting(receiver->get()), peer.delivered);
    if (peer.delivered) {
      auto tun = receiveHandedOverDescriptor(receiver->get(), std::chrono::seconds(1));
      ASSERT_TRUE(tun) << tun.error().message();
      // A TUN descriptor; its link went with the tunnel when the app exited.
      EXPECT_EQ(std::filesystem::read_symlink("/proc/self/fd/" + std::to_string(tun->get())), "/dev/net/tun");
    }
    // A refusal logs nothing of its own.
    EXPECT_THAT(sandbox.logMessages(),
                ElementsAre(versionLine(), pidLine(app.claimedPid != 0 ? app.claimedPid : run.pid),
                            "setTunnelNetworkSettings completed, error: (null)"));
  });
}

INSTANTIATE_TEST_SUITE_P(MainApps, PeerCheckTest, ::testing::ValuesIn(kPeers),
                         [](const auto& info) { return std::string(info.param.name); });

// A pid that names no process passes the option check; the start then fails
// (the watch reports the exit at once and the tunnel may be cancelled before
// the peer check runs) and nothing is sent.
TEST(PeerCheckTest, PidOfNoProcessNeverReceives) {
  inHelperSandbox([](HelperSandbox& sandbox) {
    auto receiver = bindHandoverSocket(sandbox_paths::kHandoverSocket);
    ASSERT_TRUE(receiver) << receiver.error().message();
    std::vector<std::string> arguments = {"--pid", "-1", "--no-bind"};
    arguments.insert(arguments.end(), kTunnelFlags.begin(), kTunnelFlags.end());
    ProgramRun run = runToEnd(kSampleAppPath, arguments, {{receiver->get(), kHandedDownSocket}});

    EXPECT_THAT(run.output, ::testing::AnyOf(kRefused, "start failed: The tunnel is no longer running\n"));
    EXPECT_FALSE(datagramWaiting(receiver->get()));
    EXPECT_THAT(sandbox.logMessages(), ::testing::IsSupersetOf({versionLine(), pidLine(-1)}));
    EXPECT_THAT(sandbox.forwardingCommands(), ::testing::ElementsAreArray(kForwardingCommands));
  });
}

}  // namespace
