// The code that runs must be the code that was verified: a signed main
// application with a library slipped in (LD_PRELOAD of another user's file,
// a file others may change, a deleted file, a memfd), under a debugger, or
// in a user namespace of its own (where it could point its executable link
// at the signed file) is refused, nothing reaches it, and the log says why.
// A library only root can change is no reason to refuse.
#include <link.h>
#include <sys/mman.h>
#include <sys/ptrace.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <optional>

#include "extension/ExtensionTestSupport.h"
#include "netext/NETunnelClient.h"

namespace {

using namespace extension_test;
using ::testing::ElementsAre;
using ::testing::StartsWith;

constexpr char kApplied[] = "setTunnelNetworkSettings completed, error: (null)";
constexpr char kInjected[] = "/tmp/injected/libinjected.so";
constexpr int kHandedDownLibrary = 101;

// The path of a library this process has loaded whose name holds `part`.
std::string loadedLibrary(const std::string& part) {
  std::pair<const std::string*, std::string> search{&part, ""};
  dl_iterate_phdr(
      [](dl_phdr_info* info, size_t, void* data) {
        auto* found = static_cast<std::pair<const std::string*, std::string>*>(data);
        const std::string name = info->dlpi_name ? info->dlpi_name : "";
        if (name.find(*found->first) == std::string::npos) return 0;
        found->second = name;
        return 1;
      },
      &search);
  if (search.second.empty()) throw std::runtime_error("no loaded library named like " + part);
  return search.second;
}

// A copy of a harmless library (it needs only libc) at kInjected, owned by
// `owner`, with `mode`.
std::string injectedLibrary(uid_t owner, std::filesystem::perms mode) {
  std::filesystem::create_directories(std::filesystem::path(kInjected).parent_path());
  std::filesystem::copy_file(loadedLibrary("libgcc_s"), kInjected, std::filesystem::copy_options::overwrite_existing);
  if (chown(kInjected, owner, owner) != 0) throw std::runtime_error("chown " + std::string(kInjected));
  std::filesystem::permissions(kInjected, mode);
  return kInjected;
}

// Waits until process `pid` has a mapping whose line holds `text`.
bool waitForMapping(pid_t pid, const std::string& text) {
  for (int attempt = 0; attempt < 1000; ++attempt) {
    if (readWholeFile("/proc/" + std::to_string(pid) + "/maps").find(text) != std::string::npos) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return false;
}

// A process that traces `pid` (PTRACE_SEIZE, which does not stop it) for
// as long as the object lives.
class Tracer {
 public:
  explicit Tracer(pid_t pid) {
    int ready[2];
    if (pipe2(ready, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    pid_ = fork();
    if (pid_ == 0) {
      prctl(PR_SET_PDEATHSIG, SIGKILL);
      const char seized = ptrace(PTRACE_SEIZE, pid, nullptr, nullptr) == 0 ? 1 : 0;
      if (write(ready[1], &seized, 1) != 1) _exit(1);
      for (;;) pause();
    }
    close(ready[1]);
    char seized = 0;
    const bool ok = read(ready[0], &seized, 1) == 1 && seized == 1;
    close(ready[0]);
    if (!ok) throw std::runtime_error("cannot trace process " + std::to_string(pid));
  }
  Tracer(const Tracer&) = delete;
  Tracer& operator=(const Tracer&) = delete;
  ~Tracer() {
    if (pid_ <= 0) return;
    kill(pid_, SIGKILL);
    while (waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
    }
  }

 private:
  pid_t pid_ = -1;
};

// What a case leaves running beside the main application.
struct Extras {
  UniqueFd memfd;
  std::unique_ptr<Tracer> tracer;
};

struct CodeCase {
  const char* name;
  // Makes the main application, as the attacker would run it.
  std::function<StandInMainApp(Extras&)> make;
  // What happens to it once it runs, before the start.
  std::function<void(StandInMainApp&, Extras&)> then;
  // The start of the reason the helper logs; "" when it is delivered to.
  std::string refusal;
  // What the main application has mapped once it is ready: its own
  // program, and any library slipped in.
  std::string mapped = "signed-sleep";
};

void PrintTo(const CodeCase& c, std::ostream* out) { *out << c.name; }

StandInMainApp preloading(const std::string& library) {
  return StandInMainApp(StandInOptions{{"LD_PRELOAD=" + library}, {}, {}});
}

const std::string kForeignCode = std::string("runs code from ") + kInjected;

const CodeCase kCases[] = {
    {"LibraryOnlyRootCanChange", [](Extras&) { return preloading(injectedLibrary(0, std::filesystem::perms(0755))); },
     nullptr, "", kInjected},
    {"LibraryOfAnotherUser", [](Extras&) { return preloading(injectedLibrary(65534, std::filesystem::perms(0755))); },
     nullptr, kForeignCode, kInjected},
    {"LibraryOthersMayChange",
     [](Extras&) { return preloading(injectedLibrary(0, std::filesystem::perms(0775))); }, nullptr, kForeignCode,
     kInjected},
    {"DeletedLibrary", [](Extras&) { return preloading(injectedLibrary(0, std::filesystem::perms(0755))); },
     [](StandInMainApp&, Extras&) { std::filesystem::remove(kInjected); }, kForeignCode, kInjected},
    {"CodeFromAMemfd",
     [](Extras& extras) {
       extras.memfd = UniqueFd(memfd_create("injected", MFD_CLOEXEC));
       const std::string bytes = readWholeFile(loadedLibrary("libgcc_s"));
       if (write(extras.memfd.get(), bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) {
         throw std::runtime_error("write memfd");
       }
       return StandInMainApp(StandInOptions{{"LD_PRELOAD=/proc/self/fd/" + std::to_string(kHandedDownLibrary)},
                                            {},
                                            {{extras.memfd.get(), kHandedDownLibrary}}});
     },
     nullptr, "runs code from /memfd:injected", "/memfd:injected"},
    {"Traced", [](Extras&) { return StandInMainApp(); },
     [](StandInMainApp& app, Extras& extras) { extras.tracer = std::make_unique<Tracer>(app.pid()); },
     "it is traced by process "},
    {"OwnUserNamespace",
     [](Extras&) { return StandInMainApp(StandInOptions{{}, {"/usr/bin/unshare", "--user", "--map-root-user"}, {}}); },
     nullptr, "it lives in another user namespace"},
};

class CodeIntegrityTest : public ::testing::TestWithParam<CodeCase> {};

TEST_P(CodeIntegrityTest, OnlyTheVerifiedCodeReceives) {
  const CodeCase& c = GetParam();
  inHelperSandbox([&](HelperSandbox& sandbox) {
    // The extras go first: a traced process is reaped only once its tracer
    // has let go of it.
    std::optional<StandInMainApp> made;
    Extras extras;
    StandInMainApp& app = made.emplace(c.make(extras));
    ASSERT_TRUE(waitForMapping(app.pid(), c.mapped)) << "the main application never mapped " << c.mapped;
    if (c.then) c.then(app, extras);

    auto client = NETunnelClient::connect();
    ASSERT_TRUE(client) << client.error().message();
    RefPtr<NSError> error = (*client)->startTunnel(startOptions(app.pid()), kStartTimeout);

    const std::vector<std::string> logged = sandbox.logMessages();
    if (c.refusal.empty()) {
      ASSERT_FALSE(error) << text(error->description());
      auto tun = app.receive();
      ASSERT_TRUE(tun) << tun.error().message();
      EXPECT_THAT(tunInterfaceName(tun->get()), StartsWith("utun"));
      EXPECT_THAT(logged, ElementsAre(versionLine(), pidLine(app.pid()), kApplied));
    } else {
      ASSERT_TRUE(error);
      EXPECT_EQ(text(error->domain()), "TRErrorDomain");
      EXPECT_EQ(error->code(), 0);
      EXPECT_EQ(text(error->localizedDescription()), "Main app signature check failed");
      EXPECT_FALSE(app.datagramWaiting());
      EXPECT_THAT(logged, ElementsAre(versionLine(), pidLine(app.pid()), kApplied,
                                      StartsWith("Main app check refused pid " + std::to_string(app.pid()) + ": " +
                                                 c.refusal)));
    }
  });
}

INSTANTIATE_TEST_SUITE_P(MainApps, CodeIntegrityTest, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
