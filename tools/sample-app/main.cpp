// sample-app: a main application for trying the tunnel helper. It binds the
// handover socket, starts a tunnel through the framework client, receives
// the tunnel's descriptor and then answers echo requests on it, as the
// tunnel's far side, until it is stopped.
#include <linux/if.h>
#include <linux/if_tun.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "EchoResponder.h"
#include "HandoverDatagram.h"
#include "HandoverSocket.h"
#include "SampleAppOptions.h"
#include "foundation/NSData.h"
#include "foundation/NSNumber.h"
#include "kit/LXUtilities.h"
#include "netext/NETunnelClient.h"

namespace {

// Prints on stdout and flushes it, so that a reader of the output sees the failure line before the
// process exits; the 1 it returns becomes main's exit status.
int fail(const std::string& message) {
  std::printf("start failed: %s\n", message.c_str());
  std::fflush(stdout);
  return 1;
}

// Returns null and sets *problem on failure. With --tunnel-file the file's bytes are sent as they
// are, without going through makeTunnelSettings; otherwise the options are built into settings,
// which are then serialized.
RefPtr<NSData> tunnelBytes(const SampleAppOptions& options, std::string* problem) {
  if (options.tunnelFile) {
    std::ifstream file(*options.tunnelFile, std::ios::binary);
    if (!file) {
      *problem = "cannot read " + *options.tunnelFile;
      return nullptr;
    }
    // The extra parentheses around the first iterator keep this a variable definition rather than
    // a function declaration.
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    return NSData::create(std::move(bytes));
  }
  auto settings = makeTunnelSettings(options);
  if (auto* message = std::get_if<std::string>(&settings)) {
    *problem = *message;
    return nullptr;
  }
  return LX_serializationToData(std::get<Ref<NEPacketTunnelNetworkSettings>>(settings));
}

Ref<NSDictionary> startOptions(const SampleAppOptions& options, const Ref<NSData>& tunnel) {
  // --pid-text takes precedence over --pid; when neither is given, this process's own id is sent
  // as a number.
  Ref<NSObject> pid = options.pidText ? Ref<NSObject>(NSString::fromUTF8Lossy(*options.pidText))
                                      : Ref<NSObject>(NSNumber::numberWithInt(options.pid.value_or(getpid())));
  return NSDictionary::create({{"pid"_ns, pid}, {"tunnel"_ns, tunnel}});
}

std::string interfaceName(int tunFd) {
  ifreq request{};
  // "?" only stands in for the name in the printed line; a failed query does not stop the tunnel
  // from being served.
  if (ioctl(tunFd, TUNGETIFF, &request) != 0) return "?";
  return request.ifr_name;
}

// Answers echo requests on the tunnel until SIGINT or SIGTERM.
void serveEchoRequests(int tunFd) {
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGINT);
  sigaddset(&stopSignals, SIGTERM);
  // The signals must be blocked before signalfd, so that they are reported on the descriptor
  // instead of ending the process.
  sigprocmask(SIG_BLOCK, &stopSignals, nullptr);
  UniqueFd signals(signalfd(-1, &stopSignals, SFD_CLOEXEC));

  // 65536 bytes holds the largest packet a read can return.
  std::vector<uint8_t> packet(65536);
  pollfd waiting[2] = {{tunFd, POLLIN, 0}, {signals.get(), POLLIN, 0}};
  // An interrupted poll (EINTR) continues the loop, but any other poll error ends it.
  while (poll(waiting, 2, -1) >= 0 || errno == EINTR) {
    // Any event on the signal descriptor stops serving; the signal is never read.
    if (waiting[1].revents) return;
    if (waiting[0].revents & (POLLERR | POLLHUP)) return;
    if (!(waiting[0].revents & POLLIN)) continue;
    const ssize_t length = read(tunFd, packet.data(), packet.size());
    // Failed or empty reads are skipped rather than ending the loop.
    if (length <= 0) continue;
    if (auto reply = echoReplyTo(std::span(packet.data(), static_cast<std::size_t>(length)))) {
      // A failed write only leaves that request unanswered.
      [[maybe_unused]] ssize_t written = write(tunFd, reply->data(), reply->size());
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  // Before anything worth taking exists: another process of this user may
  // then neither attach to it nor copy its descriptors (the tunnel's).
  if (prctl(PR_SET_DUMPABLE, 0) != 0) {
    std::perror("sample-app: prctl(PR_SET_DUMPABLE)");
    return 1;
  }
  // argv[0], the program name, is left out of the parsed arguments.
  auto parsed = parseSampleAppOptions(std::vector<std::string>(argv + 1, argv + argc));
  if (auto* problem = std::get_if<std::string>(&parsed)) {
    std::fprintf(stderr, "sample-app: %s\n%s", problem->c_str(), kSampleAppUsage);
    return 2;
  }
  const auto& options = std::get<SampleAppOptions>(parsed);
  if (options.help) {
    std::fputs(kSampleAppUsage, stdout);
    return 0;
  }

  std::string problem;
  RefPtr<NSData> tunnel = tunnelBytes(options, &problem);
  if (!tunnel) return fail(problem);

  UniqueFd handover;
  if (options.bind) {
    // The socket is bound before the tunnel is started, so it already exists when the descriptor
    // is sent.
    auto bound = bindHandoverSocket(kHandoverSocketPath);
    if (!bound) return fail(bound.error().message());
    handover = std::move(bound.value());
  }

  auto client = NETunnelClient::connect();
  if (!client) return fail(client.error().message());
  RefPtr<NSError> error = (*client)->startTunnel(startOptions(options, Ref<NSData>::adopt(tunnel)));
  if (error) return fail(NSDescriptionOf(error->localizedDescription().get())->UTF8String());
  // With --no-bind the tunnel is still requested first, and startup then fails here.
  if (!handover) return fail("no handover socket to receive the descriptor on");

  // Waits at most five seconds for the descriptor.
  auto tun = receiveHandedOverDescriptor(handover.get(), std::chrono::seconds(5));
  if (!tun) return fail(tun.error().message());
  std::printf("tunnel up: %s\n", interfaceName(tun->get()).c_str());
  std::fflush(stdout);

  // Returns after SIGINT, SIGTERM or a hangup or error on the tunnel, and the process exits with
  // status 0.
  serveEchoRequests(tun->get());
  return 0;
}
