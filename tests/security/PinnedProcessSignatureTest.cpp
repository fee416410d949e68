// The check the tunnel makes of its peer: the executable a pinned process
// runs, verified through the descriptor of /proc/PID/exe.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "TestCertificates.h"
#include "darwin/PinnedProcess.h"
#include "security/Security.h"

namespace {

// Runs `program` with one argument until the test ends.
class Running {
 public:
  // The child replaces itself with `program`, passing "30" as its one argument, and exits with 127
  // if exec fails.
  explicit Running(const std::string& program) {
    pid_ = ::fork();
    if (pid_ == 0) {
      ::execl(program.c_str(), program.c_str(), "30", static_cast<char*>(nullptr));
      ::_exit(127);
    }
  }
  // Kills and then reaps the child, so no process outlives the test.
  ~Running() {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  pid_t pid() const { return pid_; }

 private:
  pid_t pid_;
};

// Waits until the process runs `program` (its exec is done).
bool runs(pid_t pid, const std::string& program) {
  char resolved[PATH_MAX];
  if (!::realpath(program.c_str(), resolved)) return false;
  // Up to 400 polls 5 ms apart, about two seconds; until exec is done /proc/PID/exe still names
  // the test binary, and realpath above gives the canonical form that link holds.
  for (int attempt = 0; attempt < 400; ++attempt) {
    char path[PATH_MAX];
    ssize_t length = ::readlink(("/proc/" + std::to_string(pid) + "/exe").c_str(), path, sizeof path);
    // readlink adds no terminating NUL, so the string takes the returned length.
    if (length > 0 && std::string(path, static_cast<size_t>(length)) == resolved) return true;
    ::usleep(5000);
  }
  return false;
}

OSStatus checkPinned(pid_t pid, const SecTrustAnchor* anchor) {
  auto process = PinnedProcess::pin(pid);
  if (!process) return errSecCodeNotFound;
  auto executable = process->openExecutable();
  if (!executable) return errSecCodeNotFound;
  SecStaticCodeRef code;
  SecRequirementRef requirement;
  // The signature is read through the descriptor the pinned process gave, not by opening a path
  // again.
  OSStatus status = SecStaticCodeCreateWithFileDescriptor(std::move(executable).value(), kSecCSDefaultFlags, &code);
  if (status == errSecSuccess) status = SecRequirementCreateWithString(kRequirement, kSecCSDefaultFlags, &requirement);
  if (status == errSecSuccess) {
    status = SecStaticCodeCheckValidityWithAnchor(code.get(), kSecCSDoNotValidateResources, requirement.get(), anchor,
                                                  nullptr);
  }
  // A success turns into errSecCodeNotFound once the pinned process has stopped running, so
  // success is reported only for a live process.
  return status == errSecSuccess && !process->isRunning() ? errSecCodeNotFound : status;
}

TEST(PinnedProcessSignature, VerifiesTheProgramTheProcessRuns) {
  auto& certificates = TestCertificates::get();
  const std::string signedSleep = certificates.path("signed-sleep");
  const std::string unsignedSleep = certificates.path("unsigned-sleep");
  // Both copies hold the bytes of /bin/sleep, so the signature is the only difference between
  // them.
  writeFile(signedSleep, readFile("/bin/sleep"));
  writeFile(unsignedSleep, readFile("/bin/sleep"));
  ASSERT_EQ(::chmod(signedSleep.c_str(), 0755), 0);
  ASSERT_EQ(::chmod(unsignedSleep.c_str(), 0755), 0);
  auto signedOk = signCodeFile(signedSleep, certificates.identity("leaf"), kIdentifier);
  ASSERT_TRUE(signedOk) << signedOk.error().reason;
  auto anchor = certificates.anchor(certificates.path("root.pem"));

  Running good(signedSleep);
  Running bad(unsignedSleep);
  ASSERT_TRUE(runs(good.pid(), signedSleep));  // a signed program still runs
  ASSERT_TRUE(runs(bad.pid(), unsignedSleep));
  EXPECT_EQ(checkPinned(good.pid(), anchor.get()), errSecSuccess);
  // The copy that was never signed fails as unsigned, not as a requirement mismatch.
  EXPECT_EQ(checkPinned(bad.pid(), anchor.get()), errSecCodeUnsigned);
}

}  // namespace
