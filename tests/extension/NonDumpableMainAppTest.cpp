// sample-app makes itself non-dumpable, as every main application should:
// another process of its own user can then neither attach to it nor copy
// its descriptors (the handover socket, the tunnel's descriptor).
#include <grp.h>
#include <sys/ptrace.h>
#include <sys/socket.h>
#include <sys/un.h>

#include <gtest/gtest.h>

#include <filesystem>

#include "extension/ExtensionTestSupport.h"

namespace {

using namespace extension_test;

constexpr uid_t kNobody = 65534;
constexpr char kSilentControl[] = "/tmp/silent-control.sock";

// A control socket that takes connections and never answers them, so a
// main application that starts a tunnel through it waits there.
UniqueFd silentControlSocket() {
  UniqueFd control(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, kSilentControl, sizeof address.sun_path - 1);
  if (!control || bind(control.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
      listen(control.get(), 4) != 0 || chmod(kSilentControl, 0777) != 0) {
    throw std::runtime_error("silent control socket: " + std::string(std::strerror(errno)));
  }
  return control;
}

// What a process of user nobody manages against process `pid`: bit 1 set
// when it copied a descriptor of it, bit 2 when it attached to it, bit 4
// when a refusal was not EPERM.
int reachAsNobody(pid_t pid) {
  const pid_t child = fork();
  if (child == 0) {
    if (setgroups(0, nullptr) != 0 || setresgid(kNobody, kNobody, kNobody) != 0 ||
        setresuid(kNobody, kNobody, kNobody) != 0) {
      _exit(8);
    }
    int reached = 0;
    const int pidfd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
    if (syscall(SYS_pidfd_getfd, pidfd, 0, 0) >= 0) {
      reached |= 1;
    } else if (errno != EPERM) {
      reached |= 4;
    }
    if (ptrace(PTRACE_SEIZE, pid, nullptr, nullptr) == 0) {
      reached |= 2;
    } else if (errno != EPERM) {
      reached |= 4;
    }
    _exit(reached);
  }
  int status = 0;
  while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(NonDumpableMainAppTest, AnotherProcessOfItsUserCannotReachIntoIt) {
  inHelperSandbox([](HelperSandbox&) {
    UniqueFd control = silentControlSocket();
    // A copy nobody may run wherever the build tree is.
    const std::string program = "/tmp/sample-app";
    copyProgram(kSampleAppPath, program);
    std::vector<std::string> arguments = {"--reuid=65534", "--regid=65534", "--clear-groups", program};
    arguments.insert(arguments.end(), kTunnelFlags.begin(), kTunnelFlags.end());
    SandboxProcess app = SandboxProcess::start(
        "/usr/bin/setpriv", SandboxProcess::Options()
                                .arguments(arguments)
                                .environment({std::string("TARVO_NE_CONTROL_SOCKET=") + kSilentControl})
                                .outputPath("/tmp/app.out"));
    // It has bound its handover socket and is waiting for the start's answer.
    pollfd waiting{control.get(), POLLIN, 0};
    ASSERT_EQ(poll(&waiting, 1, 10000), 1) << readWholeFile("/tmp/app.out");
    ASSERT_TRUE(std::filesystem::exists(sandbox_paths::kHandoverSocket));

    EXPECT_EQ(reachAsNobody(app.pid()), 0);
  });
}

}  // namespace
