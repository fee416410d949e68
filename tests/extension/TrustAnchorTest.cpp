// The trust anchor is built into the helper: an installed copy trusts the
// root it was built with, whatever the build tree's certificate files hold
// by then.
#include <sys/mount.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "extension/ExtensionTestSupport.h"

namespace {

using namespace extension_test;
using ::testing::StartsWith;

TEST(TrustAnchorTest, InstalledHelperKeepsItsAnchorWhenTheBuildTreeCertificatesChange) {
  std::thread thread([] {
    try {
      enterTestNamespaces();
      const std::string installed = "/run/tarvo-installed/tarvo-ne";
      std::filesystem::create_directories("/run/tarvo-installed");
      copyProgram(kHelperPath, installed);
      // In this mount namespace only: the build's development certificates
      // are replaced by a set of another root, with the same team.
      ASSERT_EQ(mount("tmpfs", kDevCertsFolder, "tmpfs", 0, "mode=0700"), 0) << std::strerror(errno);
      runOrThrow("bash '" + std::string(kMakeDevCerts) + "' '" + kDevCertsFolder + "'");

      HelperSandbox sandbox(installed);
      // Signed at build time, by the root the helper was built with.
      SandboxProcess app = SandboxProcess::start(
          kSampleAppPath, SandboxProcess::Options().arguments(kTunnelFlags).outputPath("/tmp/app.out"));
      EXPECT_THAT(waitForLine("/tmp/app.out", {"tunnel up: ", "start failed: "}), StartsWith("tunnel up: utun"))
          << readWholeFile("/tmp/app.out");
      app.kill();
      EXPECT_TRUE(waitForNoTunnelInterface());

      // Signed by the root that now sits where the build's was.
      const std::string copy = "/tmp/other-root-app";
      copyProgram(kSampleAppPath, copy);
      signProgram(kCodesignPath, copy, SigningLeaf{kDevCertsFolder}, kMainAppIdentifier);
      ProgramRun refused = runToEnd(copy, kTunnelFlags);
      EXPECT_EQ(refused.output, "start failed: Main app signature check failed\n");
    } catch (const std::exception& failure) {
      ADD_FAILURE() << failure.what();
    }
  });
  thread.join();
}

}  // namespace
