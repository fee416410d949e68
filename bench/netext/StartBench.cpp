// Time from a start request on the control socket to its completion at the
// client, with a provider that only decodes and applies its settings, broken
// down into the settings' application (TUN creation and netlink
// configuration, as the provider sees it from its call to its completion:
// apply_us), the provider's decoding of the archived settings (decode_us),
// and the rest (the control socket both ways, the request's decoding, the
// framework's queues and threads: rest_us). Beside it: a message's round
// trip to the provider (the framework's fixed cost) and the same interface
// made by createTunInterface alone. Runs in its own network namespace;
// stops are left out of the timings.
#include <sched.h>
#include <stdlib.h>
#include <sys/mount.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "dispatch/DispatchLoop.h"
#include "foundation/NSCoding.h"
#include "foundation/NSNumber.h"
#include "netext/NEFrameworkService.h"
#include "netext/NEPacketTunnelProvider.h"
#include "netext/NEProviderRegistry.h"
#include "netext/NETunnelClient.h"
#include "tun/TunInterface.h"

namespace {

using Clock = std::chrono::steady_clock;

// Nanoseconds the provider spent decoding its settings and waiting for
// setTunnelNetworkSettings, summed over the starts.
std::atomic<int64_t> decodeNanoseconds = 0;
std::atomic<int64_t> applyNanoseconds = 0;

int64_t nanosecondsSince(Clock::time_point then) {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - then).count();
}

class BenchTunnelProvider final : public NEPacketTunnelProvider {
  NS_OBJECT_CLASS(BenchTunnelProvider, NEPacketTunnelProvider)

 public:
  explicit BenchTunnelProvider(CreateKey key) : NEPacketTunnelProvider(key) {}
  static Ref<BenchTunnelProvider> create() { return makeRef<BenchTunnelProvider>(CreateKey()); }

  void startTunnelWithOptions(RefPtr<NSDictionary> options, ErrorHandler completionHandler) override {
    const auto began = Clock::now();
    auto archived = options ? options->objectForKeyOfClass<NSData>("tunnel") : nullptr;
    auto settings =
        archived ? NSKeyedUnarchiver::unarchivedObjectOfClass<NEPacketTunnelNetworkSettings>(*archived, nullptr) : nullptr;
    decodeNanoseconds += nanosecondsSince(began);
    const auto called = Clock::now();
    setTunnelNetworkSettings(settings, [completionHandler, called](RefPtr<NSError> error) {
      applyNanoseconds += nanosecondsSince(called);
      completionHandler(std::move(error));
    });
  }
  void stopTunnelWithReason(NEProviderStopReason, std::function<void()> completionHandler) override {
    completionHandler();
  }
  void handleAppMessage(RefPtr<NSData> messageData, DataHandler completionHandler) override {
    completionHandler(std::move(messageData));
  }
};

const NEProviderRegistrar kRegistrar = NEProviderRegistrar::forClass<BenchTunnelProvider>();

// The interface of the tun layer's own benchmark: MTU 1400, one address, one
// route.
Ref<NEPacketTunnelNetworkSettings> benchSettings() {
  auto settings = NEPacketTunnelNetworkSettings::create("192.0.2.1"_ns);
  auto ipv4 = NEIPv4Settings::create(NSArray::create({"10.9.0.1"_ns}), NSArray::create({"255.255.255.0"_ns}));
  ipv4->setIncludedRoutes(NSArray::create({NEIPv4Route::create("192.0.2.0"_ns, "255.255.255.0"_ns)}));
  settings->setIPv4Settings(ipv4);
  settings->setMTU(NSNumber::numberWithInt(1400));
  return settings;
}

Ref<NSDictionary> benchOptions() {
  auto archived = NSKeyedArchiver::archivedDataWithRootObject(*benchSettings(), true, nullptr);
  return NSDictionary::create({{"pid"_ns, NSNumber::numberWithInt(getpid())},
                               {"tunnel"_ns, archived ? Ref<NSData>::adopt(archived) : NSData::create()}});
}

void BM_StartThroughTheControlSocket(benchmark::State& state) {
  char folder[] = "/tmp/netext-bench-XXXXXX";
  if (!mkdtemp(folder)) return state.SkipWithError("mkdtemp");
  NEServiceConfig config;
  config.socketPath = std::string(folder) + "/control.sock";
  config.providerClassName = "BenchTunnelProvider";
  {
    auto service = NEFrameworkService::start(config);
    if (!service) return state.SkipWithError(service.error().message().c_str());
    auto client = NETunnelClient::connect("bench", config.socketPath);
    if (!client) return state.SkipWithError(client.error().message().c_str());
    const Ref<NSDictionary> options = benchOptions();

    decodeNanoseconds = 0;
    applyNanoseconds = 0;
    int64_t totalNanoseconds = 0;
    for (auto _ : state) {
      const auto sent = Clock::now();
      RefPtr<NSError> error = (*client)->startTunnel(options);
      const auto elapsed = Clock::now() - sent;
      if (error) return state.SkipWithError(error->localizedDescription()->UTF8String().c_str());
      totalNanoseconds += std::chrono::duration_cast<std::chrono::nanoseconds>(elapsed).count();
      state.SetIterationTime(std::chrono::duration<double>(elapsed).count());
      (*client)->stopTunnel();
    }
    const double iterations = static_cast<double>(state.iterations());
    auto perStart = [&](int64_t nanoseconds) { return static_cast<double>(nanoseconds) / 1000.0 / iterations; };
    state.counters["apply_us"] = perStart(applyNanoseconds);
    state.counters["decode_us"] = perStart(decodeNanoseconds);
    state.counters["rest_us"] = perStart(totalNanoseconds - applyNanoseconds - decodeNanoseconds);
  }
  std::filesystem::remove_all(folder);
}
BENCHMARK(BM_StartThroughTheControlSocket)->Unit(benchmark::kMicrosecond)->UseManualTime();

// The framework's fixed cost: a message to a running tunnel's provider and
// its answer, through the same socket, queues and threads as a start.
void BM_MessageRoundTrip(benchmark::State& state) {
  char folder[] = "/tmp/netext-bench-XXXXXX";
  if (!mkdtemp(folder)) return state.SkipWithError("mkdtemp");
  NEServiceConfig config;
  config.socketPath = std::string(folder) + "/control.sock";
  config.providerClassName = "BenchTunnelProvider";
  {
    auto service = NEFrameworkService::start(config);
    if (!service) return state.SkipWithError(service.error().message().c_str());
    auto client = NETunnelClient::connect("bench", config.socketPath);
    if (!client) return state.SkipWithError(client.error().message().c_str());
    if (auto error = (*client)->startTunnel(benchOptions())) {
      return state.SkipWithError(error->localizedDescription()->UTF8String().c_str());
    }
    const Ref<NSData> message = NSData::create(std::string_view("ping"));
    std::mutex lock;
    std::condition_variable answered;
    for (auto _ : state) {
      bool done = false;
      (*client)->sendProviderMessage(message, [&](NETunnelClient::MessageAnswer) {
        std::lock_guard guard(lock);
        done = true;
        answered.notify_one();
      });
      std::unique_lock guard(lock);
      answered.wait(guard, [&] { return done; });
    }
    (*client)->stopTunnel();
  }
  std::filesystem::remove_all(folder);
}
BENCHMARK(BM_MessageRoundTrip)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_CreateTunInterfaceAlone(benchmark::State& state) {
  const TunConfig config = benchSettings()->tunConfig().value();
  for (auto _ : state) {
    const auto began = Clock::now();
    auto tun = createTunInterface(config);
    const auto elapsed = Clock::now() - began;
    if (!tun) return state.SkipWithError(tun.error().message().c_str());
    state.SetIterationTime(std::chrono::duration<double>(elapsed).count());
  }
}
BENCHMARK(BM_CreateTunInterfaceAlone)->Unit(benchmark::kMicrosecond)->UseManualTime();

}  // namespace

int main(int argc, char** argv) {
  // Interfaces made here stay in this process's own namespace and vanish
  // with it.
  if (unshare(CLONE_NEWNET | CLONE_NEWNS) != 0) {
    std::perror("unshare (needs root)");
    return 1;
  }
  mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr);
  // The framework serves its control socket from the main loop, as in the
  // helper; here a thread of its own runs it for the life of the process.
  std::thread([] { DispatchLoop::main().runForever(); }).detach();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
