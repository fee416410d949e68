// Who receives the tunnel's descriptor: only a main application whose
// signature is valid and satisfies the requirement, and only on a socket it
// alone holds. Each main application binds the handover socket itself and
// says what became of its start; a refusal's reason is in the helper's log.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <optional>

#include "extension/ExtensionTestSupport.h"

namespace {

using namespace extension_test;
using ::testing::ElementsAre;

constexpr char kRefused[] = "start failed: Main app signature check failed\n";
constexpr char kApplied[] = "setTunnelNetworkSettings completed, error: (null)";
constexpr char kBadSignature[] = "the executable's signature does not satisfy the code requirement";
constexpr char kAlsoHeldBy[] = "the receiving socket is also held by process ";

// The helper's line for a refused start of `pid`.
std::string refusedLine(pid_t pid, const std::string& reason) {
  return "Main app check refused pid " + std::to_string(pid) + ": " + reason;
}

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
  // The reason the helper logs for a refusal (a prefix); "" when the
  // descriptor is delivered.
  std::string refusal;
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
    {"SignedSampleApp", [](auto&) { return MainApp{kSampleAppPath, {}, 0}; }, "", std::nullopt},
    {"Unsigned",
     [](auto&) {
       std::string copy = sampleAppCopy("unsigned-app");
       stripSignature(copy);
       return MainApp{copy, {}, 0};
     },
     kBadSignature, std::nullopt},
    {"OtherTeam",
     [](auto&) {
       std::string copy = sampleAppCopy("other-team-app");
       SigningLeaf leaf = makeLeafOfTeam(kMakeDevCerts, kDevCertsFolder, "/tmp/certs", "otherteam", "TARVODEV02");
       signProgram(kCodesignPath, copy, leaf, kMainAppIdentifier);
       return MainApp{copy, {}, 0};
     },
     kBadSignature, SignedAs{kMainAppIdentifier, "TARVODEV02"}},
    {"OtherIdentifier",
     [](auto&) {
       std::string copy = sampleAppCopy("other-identifier-app");
       signProgram(kCodesignPath, copy, SigningLeaf{kDevCertsFolder}, "org.tarvo.other-app");
       return MainApp{copy, {}, 0};
     },
     kBadSignature, SignedAs{"org.tarvo.other-app", "TARVODEV01"}},
    {"Tampered",
     [](auto&) {
       std::string copy = sampleAppCopy("tampered-app");
       changeOneByte(copy, "this text");
       return MainApp{copy, {}, 0};
     },
     kBadSignature, std::nullopt},
    {"ImpostorClaimingSignedProcess",
     [](std::vector<SandboxProcess>& others) {
       others.push_back(SandboxProcess::start(signedSleep(), SandboxProcess::Options().arguments({"1000"})));
       std::string copy = sampleAppCopy("impostor-app");
       stripSignature(copy);
       return MainApp{copy, {}, others.back().pid()};
     },
     kAlsoHeldBy, std::nullopt},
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

    std::vector<std::string> arguments = app.flags;
    if (app.claimedPid != 0) arguments.insert(arguments.end(), {"--pid", std::to_string(app.claimedPid)});
    arguments.insert(arguments.end(), kTunnelFlags.begin(), kTunnelFlags.end());
    SandboxProcess run =
        SandboxProcess::start(app.program, SandboxProcess::Options().arguments(arguments).outputPath("/tmp/app.out"));
    const std::string outcome = waitForLine("/tmp/app.out", {"tunnel up: ", "start failed: "});
    const pid_t named = app.claimedPid != 0 ? app.claimedPid : run.pid();

    if (peer.refusal.empty()) {
      EXPECT_THAT(outcome, ::testing::StartsWith("tunnel up: utun"));
      EXPECT_THAT(sandbox.logMessages(), ElementsAre(versionLine(), pidLine(named), kApplied));
    } else {
      EXPECT_EQ(outcome + "\n", kRefused);
      EXPECT_THAT(sandbox.logMessages(), ElementsAre(versionLine(), pidLine(named), kApplied,
                                                     ::testing::StartsWith(refusedLine(named, peer.refusal))));
    }
  });
}

// The inherited-socket attack: a process binds the handover socket and
// runs the genuine signed application with it inherited. The application
// passes every check of its own, but the socket is not its alone: nothing
// is sent, and the log names the other holder.
TEST(PeerCheckTest, ASocketSharedWithAnotherProcessNeverReceives) {
  inHelperSandbox([](HelperSandbox& sandbox) {
    auto receiver = bindHandoverSocket(sandbox_paths::kHandoverSocket);
    ASSERT_TRUE(receiver) << receiver.error().message();
    std::vector<std::string> arguments = {"--no-bind"};
    arguments.insert(arguments.end(), kTunnelFlags.begin(), kTunnelFlags.end());
    ProgramRun run = runToEnd(kSampleAppPath, arguments, {{receiver->get(), kHandedDownSocket}});

    EXPECT_EQ(run.output, kRefused);
    EXPECT_FALSE(datagramWaiting(receiver->get()));
    EXPECT_THAT(sandbox.logMessages(),
                ElementsAre(versionLine(), pidLine(run.pid), kApplied,
                            refusedLine(run.pid, kAlsoHeldBy + std::to_string(getpid()))));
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
