// Time from a start request to the tunnel descriptor's arrival at the main
// application, through the real helper in private namespaces, and the share
// of the two forwarding commands in it, shown two ways in the same run:
//
//  - each forwarding command on its own, run with system(3) as the helper
//    runs it (sh, which runs sysctl; its output to /dev/null);
//  - the whole road twice: with the real sysctl, and with a helper whose
//    PATH finds true(1) as sysctl, so each command costs only the shell and
//    one exec. The difference is what sysctl itself costs.
//
// A fresh start follows a stop, once the previous interface is gone; a
// restart is a start on a running tunnel, which makes a new interface and
// deletes the one it replaces off the road (the kernel's unregistration of
// a device is slow); each restart is measured once the interface replaced
// by the one before is gone, as for an application that reconnects now and
// then.
//
// The main application is a signed copy of sleep that alone holds the
// handover socket the benchmark binds, so the peer check passes; once the
// start is answered the benchmark takes a copy of the socket from it and
// receives the descriptor. The socket stamps each datagram as it is queued
// (SO_TIMESTAMP), which is the descriptor's arrival. Each benchmark reports the median of
// its samples (median_ms) beside the mean. The road's medians are split by
// the stamps of the helper's log lines: request_ms from the request to the
// "pid" line, settings_ms from there to the "setTunnelNetworkSettings
// completed" line (the forwarding commands and the settings' application),
// handover_ms from there to the descriptor's arrival (descriptor lookup,
// peer check, send); start_answer_ms is the time until the start's answer
// reached the client, which follows the descriptor.
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <sys/wait.h>
#include <time.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

#include "HandoverSocket.h"
#include "extension/HelperSandbox.h"
#include "extension/MainAppCopies.h"
#include "foundation/NSDictionary.h"
#include "foundation/NSNumber.h"
#include "kit/LXUtilities.h"
#include "netext/NEPacketTunnelNetworkSettings.h"
#include "netext/NETunnelClient.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kSamples = 30;
constexpr int kHandedDownSocket = 100;

double milliseconds(Clock::duration duration) { return std::chrono::duration<double, std::milli>(duration).count(); }

// Seconds since the epoch, as the log's stamps count them.
double wallSeconds() {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

// The wall time of the last log line whose message starts with `prefix`;
// -1 when there is none.
double stampOfLast(const std::vector<std::string>& lines, const std::string& prefix) {
  for (auto line = lines.rbegin(); line != lines.rend(); ++line) {
    auto parsed = HelperLogLine::parse(*line);
    if (!parsed || parsed->message.rfind(prefix, 0) != 0) continue;
    tm fields{};
    fields.tm_isdst = -1;
    strptime(parsed->dateTime.c_str(), "%Y-%m-%d %H:%M:%S", &fields);
    return static_cast<double>(mktime(&fields)) + std::stod(parsed->microseconds) / 1e6;
  }
  return -1;
}

// Waits until at most `count` utun interfaces are left; whether they are.
bool waitForTunnelInterfaces(std::size_t count) {
  const auto deadline = Clock::now() + std::chrono::seconds(10);
  while (tunnelInterfaces().size() > count) {
    if (Clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

// The wall time at which the datagram waiting on `socket` was queued
// (SO_TIMESTAMP), when it carries a descriptor; -1 otherwise. The datagram
// is then dropped (its descriptor closed).
double takeQueuedAtWall(int socket) {
  char byte;
  iovec vector{&byte, 1};
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(timeval)) + CMSG_SPACE(sizeof(int) * 8)];
  msghdr message{};
  message.msg_iov = &vector;
  message.msg_iovlen = 1;
  message.msg_control = control;
  message.msg_controllen = sizeof control;
  if (recvmsg(socket, &message, MSG_PEEK | MSG_DONTWAIT | MSG_CMSG_CLOEXEC) < 0) return -1;
  double stamp = -1;
  std::size_t descriptors = 0;
  for (cmsghdr* header = CMSG_FIRSTHDR(&message); header; header = CMSG_NXTHDR(&message, header)) {
    if (header->cmsg_level != SOL_SOCKET) continue;
    if (header->cmsg_type == SCM_TIMESTAMP) {
      timeval queued{};
      std::memcpy(&queued, CMSG_DATA(header), sizeof queued);
      stamp = static_cast<double>(queued.tv_sec) + static_cast<double>(queued.tv_usec) / 1e6;
    } else if (header->cmsg_type == SCM_RIGHTS) {
      // A peek hands out copies of the descriptors too.
      const std::size_t count = (header->cmsg_len - CMSG_LEN(0)) / sizeof(int);
      descriptors += count;
      for (std::size_t i = 0; i < count; ++i) {
        int fd;
        std::memcpy(&fd, CMSG_DATA(header) + i * sizeof(int), sizeof fd);
        close(fd);
      }
    }
  }
  // Without room for control data the kernel closes what it carried.
  if (recv(socket, &byte, 1, MSG_DONTWAIT) != 1 || descriptors != 1) return -1;
  return stamp;
}

double median(std::vector<double> samples) {
  std::sort(samples.begin(), samples.end());
  const std::size_t middle = samples.size() / 2;
  return samples.size() % 2 ? samples[middle] : (samples[middle - 1] + samples[middle]) / 2;
}

Ref<NSData> tunnelSettings() {
  auto settings = NEPacketTunnelNetworkSettings::create("127.0.0.1"_ns);
  auto ipv4 = NEIPv4Settings::create(NSArray::create({"10.77.0.1"_ns}), NSArray::create({"255.255.255.0"_ns}));
  ipv4->setIncludedRoutes(NSArray::create({NEIPv4Route::create("10.77.0.0"_ns, "255.255.255.0"_ns)}));
  settings->setIPv4Settings(ipv4);
  return Ref<NSData>::adopt(LX_serializationToData(settings));
}

void BM_ForwardingCommandThroughShell(benchmark::State& state, const char* command) {
  std::vector<double> samples;
  for (auto _ : state) {
    // As the helper runs it: system(3), which spawns sh -c COMMAND and waits.
    const auto began = Clock::now();
    const int status = std::system(command);
    const double elapsed = milliseconds(Clock::now() - began);
    if (status == -1 || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
      state.SkipWithError("the command failed");
      break;
    }
    state.SetIterationTime(elapsed / 1000);
    samples.push_back(elapsed);
  }
  if (!samples.empty()) state.counters["median_ms"] = median(samples);
}

enum class Road { freshStart, restart };

void BM_StartToDescriptor(benchmark::State& state, HelperSandbox::Forwarding forwarding, Road road) {
  try {
    HelperSandbox sandbox(TARVO_NE_PATH, forwarding);
    auto receiver = bindHandoverSocket(sandbox_paths::kHandoverSocket);
    if (!receiver) throw std::runtime_error(receiver.error().message());
    const int stamped = 1;
    if (setsockopt(receiver->get(), SOL_SOCKET, SO_TIMESTAMP, &stamped, sizeof stamped) != 0) {
      throw std::runtime_error("SO_TIMESTAMP failed");
    }
    const std::string program = signedSleepCopy(CODESIGN_PATH, SigningLeaf{DEV_CERTS_DIR}, MAIN_APP_IDENTIFIER);
    SandboxProcess mainApp = SandboxProcess::start(
        program, SandboxProcess::Options().arguments({"1000"}).handDown(receiver->get(), kHandedDownSocket));
    receiver->reset();  // the main application holds it alone
    auto client = NETunnelClient::connect();
    if (!client) throw std::runtime_error(client.error().message());
    const Ref<NSDictionary> options = NSDictionary::create(
        {{"pid"_ns, NSNumber::numberWithInt(mainApp.pid())}, {"tunnel"_ns, tunnelSettings()}});

    // One start per measure; the first one, not measured, makes what is
    // made once.
    double arrivedWall = 0;
    auto start = [&](Clock::time_point* arrived, Clock::time_point* answered) {
      const double beganWall = wallSeconds();
      const auto began = Clock::now();
      RefPtr<NSError> error = (*client)->startTunnel(options);
      *answered = Clock::now();
      if (error) throw std::runtime_error("start failed: " + error->description()->UTF8String());
      UniqueFd copy = takeDescriptor(mainApp.pid(), kHandedDownSocket);
      arrivedWall = takeQueuedAtWall(copy.get());
      if (arrivedWall < 0) throw std::runtime_error("no descriptor arrived");
      *arrived = began + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(arrivedWall - beganWall));
    };
    Clock::time_point arrived, answered;
    start(&arrived, &answered);

    std::vector<double> descriptorSamples, answerSamples, requestSamples, settingsSamples, handoverSamples;
    for (auto _ : state) {
      if (road == Road::freshStart) {
        state.PauseTiming();
        if (RefPtr<NSError> error = (*client)->stopTunnel()) {
          throw std::runtime_error("stop failed: " + error->description()->UTF8String());
        }
        if (!waitForNoTunnelInterface()) throw std::runtime_error("a tunnel interface stayed");
        state.ResumeTiming();
      } else {
        state.PauseTiming();
        if (!waitForTunnelInterfaces(1)) throw std::runtime_error("a replaced tunnel interface stayed");
        state.ResumeTiming();
      }
      const double beganWall = wallSeconds();
      const auto began = Clock::now();
      start(&arrived, &answered);
      state.SetIterationTime(std::chrono::duration<double>(arrived - began).count());
      descriptorSamples.push_back(milliseconds(arrived - began));
      answerSamples.push_back(milliseconds(answered - began));

      state.PauseTiming();
      const std::vector<std::string> lines = sandbox.logLines();
      const double pidLine = stampOfLast(lines, "startTunnelWithOptions");
      const double appliedLine = stampOfLast(lines, "setTunnelNetworkSettings completed");
      requestSamples.push_back((pidLine - beganWall) * 1000);
      settingsSamples.push_back((appliedLine - pidLine) * 1000);
      handoverSamples.push_back((arrivedWall - appliedLine) * 1000);
      state.ResumeTiming();
    }
    state.counters["median_ms"] = median(descriptorSamples);
    state.counters["start_answer_ms"] = median(answerSamples);
    state.counters["request_ms"] = median(requestSamples);
    state.counters["settings_ms"] = median(settingsSamples);
    state.counters["handover_ms"] = median(handoverSamples);
  } catch (const std::exception& failure) {
    state.SkipWithError(failure.what());
  }
}

BENCHMARK_CAPTURE(BM_ForwardingCommandThroughShell, ipv4, "sysctl -w net.ipv4.ip_forward=1 >/dev/null")
    ->UseManualTime()->Iterations(kSamples)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ForwardingCommandThroughShell, ipv6, "sysctl -w net.ipv6.conf.all.forwarding=1 >/dev/null")
    ->UseManualTime()->Iterations(kSamples)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ForwardingCommandThroughShell, true_as_sysctl, "/bin/true -w net.ipv4.ip_forward=1")
    ->UseManualTime()->Iterations(kSamples)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_StartToDescriptor, fresh_start_real_sysctl, HelperSandbox::Forwarding::real, Road::freshStart)
    ->UseManualTime()->Iterations(kSamples)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_StartToDescriptor, fresh_start_true_as_sysctl, HelperSandbox::Forwarding::cheap, Road::freshStart)
    ->UseManualTime()->Iterations(kSamples)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_StartToDescriptor, restart_real_sysctl, HelperSandbox::Forwarding::real, Road::restart)
    ->UseManualTime()->Iterations(kSamples)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_StartToDescriptor, restart_true_as_sysctl, HelperSandbox::Forwarding::cheap, Road::restart)
    ->UseManualTime()->Iterations(kSamples)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  // Everything after this runs in the process's own namespaces: the
  // helper, its interfaces, /tmp and /run vanish with it.
  try {
    enterPrivateNamespaces();
  } catch (const std::exception& failure) {
    std::fprintf(stderr, "%s\n", failure.what());
    return 1;
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
