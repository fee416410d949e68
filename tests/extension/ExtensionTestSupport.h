// What the tunnel helper's end-to-end tests share: the body of each test
// runs on a thread of its own inside private namespaces with a fresh
// tarvo-ne (HelperSandbox), and starts main applications there: the signed
// sample application, copies of it, or a signed stand-in that only holds
// the handover socket while the test itself receives on it.
#pragma once

#include <linux/if_tun.h>
#include <net/if.h>
#include <poll.h>
#include <sys/ioctl.h>

#include <gtest/gtest.h>

#include <chrono>
#include <exception>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "HandoverSocket.h"
#include "SampleAppOptions.h"
#include "extension/HelperSandbox.h"
#include "extension/MainAppCopies.h"
#include "foundation/NSDictionary.h"
#include "foundation/NSNumber.h"
#include "kit/LXUtilities.h"

namespace extension_test {

inline constexpr char kHelperPath[] = TARVO_NE_PATH;
inline constexpr char kSampleAppPath[] = SAMPLE_APP_PATH;
inline constexpr char kCodesignPath[] = CODESIGN_PATH;
inline constexpr char kDevCertsFolder[] = DEV_CERTS_DIR;
inline constexpr char kMakeDevCerts[] = MAKE_DEV_CERTS;
inline constexpr char kMainAppIdentifier[] = MAIN_APP_IDENTIFIER;
inline constexpr char kHelperVersion[] = HELPER_VERSION;

// The number a handed-down handover socket has in a child.
inline constexpr int kHandedDownSocket = 100;

// Moves the calling thread into the sandbox's namespaces, keeping the
// build's programs and certificates in sight.
inline void enterTestNamespaces() {
  enterPrivateNamespaces({kHelperPath, kSampleAppPath, kCodesignPath, kDevCertsFolder, kMakeDevCerts});
}

inline constexpr auto kStartTimeout = std::chrono::seconds(30);

inline std::string text(const RefPtr<NSString>& string) { return string ? string->UTF8String() : "(null)"; }

// Runs `body` with a fresh helper in private namespaces, on a thread of its
// own; the helper and every process the body started are gone when it
// returns.
inline void inHelperSandbox(const std::function<void(HelperSandbox&)>& body,
                            HelperSandbox::Forwarding forwarding = HelperSandbox::Forwarding::recorded) {
  std::thread thread([&] {
    try {
      enterTestNamespaces();
      // A new namespace takes IPv4 forwarding from the host's: start from
      // off, so that the helper's switching it on shows.
      for (const char* setting : {"/proc/sys/net/ipv4/ip_forward", "/proc/sys/net/ipv6/conf/all/forwarding"}) {
        std::ofstream(setting) << "0\n";
      }
      HelperSandbox sandbox(kHelperPath, forwarding);
      body(sandbox);
    } catch (const std::exception& failure) {
      ADD_FAILURE() << failure.what();
    }
  });
  thread.join();
}

// The "pid" line the helper logs for a start.
inline std::string pidLine(long pid) { return "startTunnelWithOptions, main app pid: " + std::to_string(pid); }
inline std::string versionLine() { return std::string("SEXT version: ") + kHelperVersion; }

// Tunnel settings as the sample application makes them from its flags.
inline Ref<NSData> tunnelArchive(const std::vector<std::string>& sampleAppFlags) {
  std::vector<std::string> arguments = sampleAppFlags;
  auto options = std::get<SampleAppOptions>(parseSampleAppOptions(arguments));
  auto settings = std::get<Ref<NEPacketTunnelNetworkSettings>>(makeTunnelSettings(options));
  return Ref<NSData>::adopt(LX_serializationToData(settings));
}

inline const std::vector<std::string> kTunnelFlags = {"--address", "10.77.0.1/24", "--route", "10.77.0.0/24",
                                                      "--address", "fd77::1/64",   "--route", "fd77::/64"};

inline Ref<NSDictionary> startOptions(pid_t pid, const Ref<NSData>& tunnel = tunnelArchive(kTunnelFlags)) {
  return NSDictionary::create({{"pid"_ns, NSNumber::numberWithInt(pid)}, {"tunnel"_ns, tunnel}});
}

struct ProgramRun {
  pid_t pid = -1;
  int exitStatus = -1;  // -1: killed, or did not end in time
  std::string output;
};

// Runs a program to its end (at most 30 s) and gives its exit status and
// its output.
inline ProgramRun runToEnd(const std::string& program, std::vector<std::string> arguments,
                           std::vector<std::pair<int, int>> handDown = {}) {
  static int runs = 0;
  const std::string output = "/tmp/run-" + std::to_string(++runs) + ".out";
  SandboxProcess::Options options;
  options.arguments(std::move(arguments)).outputPath(output);
  for (const auto& [fd, number] : handDown) options.handDown(fd, number);
  SandboxProcess process = SandboxProcess::start(program, options);
  auto status = process.waitForExit(std::chrono::seconds(30));
  ProgramRun run;
  run.pid = process.pid();
  if (status && WIFEXITED(*status)) run.exitStatus = WEXITSTATUS(*status);
  run.output = readWholeFile(output);
  return run;
}

// Waits until the file holds a whole line that starts with one of the
// prefixes; that line, or "" after `timeout`.
inline std::string waitForLine(const std::string& path, const std::vector<std::string>& prefixes,
                               std::chrono::milliseconds timeout = std::chrono::seconds(30)) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  do {
    for (const std::string& line : splitLines(readWholeFile(path))) {
      for (const std::string& prefix : prefixes) {
        if (line.rfind(prefix, 0) == 0) return line;
      }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  } while (std::chrono::steady_clock::now() < deadline);
  return "";
}

// A copy of sleep signed as the main application, made once per sandbox.
inline std::string signedSleep() {
  return signedSleepCopy(kCodesignPath, SigningLeaf{kDevCertsFolder}, kMainAppIdentifier);
}

// How a stand-in main application is started, beyond the defaults.
struct StandInOptions {
  std::vector<std::string> environment;         // "NAME=value", added
  std::vector<std::string> launcher;            // a program that runs it ("unshare", "--user")
  std::vector<std::pair<int, int>> handDown;    // more descriptors to hand down
};

// A signed main application (a signed copy of sleep) that holds the
// sandbox's handover socket, bound by the test and handed down to it. The
// peer check wants it to be the socket's only holder, so the test keeps no
// copy while a start runs: it takes one from the process to look at what
// arrived.
class StandInMainApp {
 public:
  explicit StandInMainApp(const StandInOptions& how = {}) {
    auto bound = bindHandoverSocket(sandbox_paths::kHandoverSocket);
    if (!bound) throw std::runtime_error(bound.error().message());
    std::vector<std::string> command = how.launcher;
    command.insert(command.end(), {signedSleep(), "1000"});
    SandboxProcess::Options options;
    options.arguments(std::vector<std::string>(command.begin() + 1, command.end()))
        .environment(how.environment)
        .handDown(bound->get(), kHandedDownSocket);
    for (const auto& [fd, number] : how.handDown) options.handDown(fd, number);
    process_ = SandboxProcess::start(command.front(), options);
  }

  pid_t pid() const { return process_.pid(); }
  SandboxProcess& process() { return process_; }

  // The descriptor the helper handed over, or the reason there is none.
  Result<UniqueFd> receive(std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
    UniqueFd receiver = takeDescriptor(process_.pid(), kHandedDownSocket);
    return receiveHandedOverDescriptor(receiver.get(), timeout);
  }

  // Whether a datagram waits on its socket.
  bool datagramWaiting() {
    UniqueFd receiver = takeDescriptor(process_.pid(), kHandedDownSocket);
    pollfd waiting{receiver.get(), POLLIN, 0};
    return poll(&waiting, 1, 0) == 1;
  }

 private:
  SandboxProcess process_;
};

// Whether a datagram waits on the socket.
inline bool datagramWaiting(int socket) {
  pollfd waiting{socket, POLLIN, 0};
  return poll(&waiting, 1, 0) == 1;
}

// The name of the TUN interface a descriptor belongs to; "" when it is none.
inline std::string tunInterfaceName(int fd) {
  ifreq request{};
  if (ioctl(fd, TUNGETIFF, &request) != 0) return "";
  return request.ifr_name;
}

// A kernel setting of the namespace, from /proc/sys ("net/ipv4/ip_forward").
inline std::string kernelSetting(const std::string& name) {
  std::string text = readWholeFile("/proc/sys/" + name);
  while (!text.empty() && text.back() == '\n') text.pop_back();
  return text;
}

inline const std::vector<std::string> kForwardingCommands = {"sysctl -w net.ipv4.ip_forward=1",
                                                             "sysctl -w net.ipv6.conf.all.forwarding=1"};

}  // namespace extension_test
