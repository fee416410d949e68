// Time to create and configure a tunnel interface over netlink, against the
// same steps done by the `ip` command, in one run inside a private network
// namespace. Taking an interface down is left out of both timings.
#include <arpa/inet.h>
#include <sched.h>
#include <spawn.h>
#include <sys/mount.h>
#include <sys/wait.h>

#include <benchmark/benchmark.h>

#include <array>
#include <cstdio>
#include <initializer_list>
#include <string>
#include <vector>

#include "tun/TunInterface.h"

extern char** environ;

namespace {

TunPrefix ipv4(const char* address, uint8_t prefixLength) {
  std::array<uint8_t, 4> bytes{};
  inet_pton(AF_INET, address, bytes.data());
  return TunPrefix::make(AF_INET, bytes, prefixLength).value();
}

// The same interface both ways: MTU 1400, one address, one route, up.
TunConfig benchConfig() {
  TunConfig config;
  config.mtu = 1400;
  config.addresses = {ipv4("10.9.0.1", 24)};
  config.includedRoutes = {TunNetwork(ipv4("192.0.2.0", 24))};
  return config;
}

bool runIp(std::initializer_list<const char*> arguments) {
  std::vector<char*> argv{const_cast<char*>("ip")};
  for (const char* argument : arguments) argv.push_back(const_cast<char*>(argument));
  argv.push_back(nullptr);
  pid_t child;
  if (posix_spawnp(&child, "ip", nullptr, nullptr, argv.data(), environ) != 0) return false;
  int status = 0;
  waitpid(child, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

void BM_NetlinkCreateAndConfigure(benchmark::State& state) {
  TunConfig config = benchConfig();
  for (auto _ : state) {
    auto tun = createTunInterface(config);
    if (!tun) {
      state.SkipWithError(tun.error().message().c_str());
      break;
    }
    state.PauseTiming();
    {
      TunInterface gone = std::move(tun).value();  // leaves `tun` with nothing to close
    }
    state.ResumeTiming();
  }
}
BENCHMARK(BM_NetlinkCreateAndConfigure)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_IpCommandsCreateAndConfigure(benchmark::State& state) {
  for (auto _ : state) {
    bool ok = runIp({"tuntap", "add", "mode", "tun", "name", "utun0"}) &&
              runIp({"addr", "add", "10.9.0.1/24", "dev", "utun0"}) &&
              runIp({"link", "set", "utun0", "mtu", "1400", "up"}) &&
              runIp({"route", "add", "192.0.2.0/24", "dev", "utun0"});
    state.PauseTiming();
    runIp({"tuntap", "del", "mode", "tun", "name", "utun0"});
    state.ResumeTiming();
    if (!ok) {
      state.SkipWithError("an ip command failed");
      break;
    }
  }
}
BENCHMARK(BM_IpCommandsCreateAndConfigure)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  // Interfaces made here stay in this process's own namespace and vanish
  // with it.
  if (unshare(CLONE_NEWNET | CLONE_NEWNS) != 0) {
    std::perror("unshare (needs root)");
    return 1;
  }
  mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
