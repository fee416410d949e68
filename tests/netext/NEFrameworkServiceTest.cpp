/*
 * Tests NEFrameworkService end to end. Each test runs inside inNamespaceChild and serves the
 * service from a loop on its own thread (RunningService). Clients connect with NETunnelClient,
 * start tunnels with archived network settings, and query the test provider through provider
 * messages (`ask`); interfaces, addresses and routing rules are then checked with `ip`. Other
 * users are played by PreparedProcess children, which are set up before the service starts and run
 * later, dropping privileges to the configured group or to user 65534. RawConnection writes raw
 * frames to test malformed input, while DescriptorFiller and FakeLogind produce descriptor
 * shortage and system sleep.
 */
#include "netext/NEFrameworkService.h"

#include <fcntl.h>
#include <grp.h>
#include <linux/if_tun.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <net/if.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "FakeLogind.h"
#include "NamespaceChild.h"
#include "TestTunnelProvider.h"
#include "base/UniqueFd.h"
#include "dispatch/MainLoopThread.h"
#include "foundation/NSCoding.h"
#include "foundation/NSNumber.h"
#include "netext/NEErrors.h"
#include "netext/NEPacketTunnelNetworkSettings.h"
#include "netext/NETunnelClient.h"
#include "netext/NEControlServer.h"
#include "tun/TunPolicyRouting.h"
#include "netext/NEPropertyList.h"
#include "support/Eventually.h"
#include "support/TemporaryFolder.h"
#include "support/PrivateBus.h"
#include "support/ShellOutput.h"

namespace {

using testing::HasSubstr;
using namespace std::chrono_literals;

// The group that configFor gives access to the socket. Child processes join it with setgid or as a
// supplementary group.
constexpr gid_t kTunnelGroup = 4242;
// The user ID that every non-root child switches to.
constexpr uid_t kNobody = 65534;

// A folder for the control socket, that other users may pass through, as
// they may through the run folders above it (without listing them).
class SocketFolder {
 public:
  // Without this, children that drop to another user could not reach the socket inside the folder.
  SocketFolder() { folder_.letOtherUsersPass(); }
  std::string socketPath() const { return folder_.file("control.sock"); }

 private:
  TemporaryFolder folder_;
};

NEServiceConfig configFor(const SocketFolder& folder) {
  NEServiceConfig config;
  config.socketPath = folder.socketPath();
  config.group = kTunnelGroup;
  config.providerClassName = kTestProviderClass;
  return config;
}

// A service served from a loop of its own, run on a thread of its own, as
// the helper's main loop would serve it.
class RunningService {
 public:
  // loop_ is declared before thread_, so the loop exists before the thread starts running it. The
  // constructor waits for the loop to run before it starts the service on that loop.
  explicit RunningService(const NEServiceConfig& config) : thread_([this] { loop_.runUntilStopped(); }) {
    while (!loop_.isRunning()) std::this_thread::yield();
    auto started = NEFrameworkService::start(config, loop_);
    EXPECT_TRUE(started) << started.error().message();
    // A failed start leaves service_ null, which ok() reports.
    if (started) service_ = std::move(started.value());
  }
  // Destroys the service while its loop still runs, and only then stops the loop and joins the
  // thread.
  ~RunningService() {
    service_.reset();
    loop_.stop();
    thread_.join();
  }
  bool ok() const { return service_ != nullptr; }
  NEFrameworkService* operator->() { return service_.get(); }

 private:
  DispatchLoop loop_;
  std::thread thread_;
  std::unique_ptr<NEFrameworkService> service_;
};

std::unique_ptr<RunningService> startService(const NEServiceConfig& config) {
  auto service = std::make_unique<RunningService>(config);
  // Returns null when the start failed, so callers can ASSERT_TRUE the result; the failure itself
  // is already recorded by the constructor's EXPECT.
  return service->ok() ? std::move(service) : nullptr;
}

std::unique_ptr<RunningService> startService(const SocketFolder& folder) { return startService(configFor(folder)); }

std::unique_ptr<NETunnelClient> connectClient(const SocketFolder& folder, const char* tunnel = "office") {
  auto client = NETunnelClient::connect(tunnel, folder.socketPath());
  EXPECT_TRUE(client) << client.error().message();
  return client ? std::move(client.value()) : nullptr;
}

// The settings give utun a /24 IPv4 address, a /64 IPv6 address, one included route and MTU 1400,
// which later tests check with `ip`. The pid defaults to this process; a test can name another
// process to test ownership checks.
Ref<NSDictionary> startOptions(RefPtr<NEDNSSettings> dns = nullptr, pid_t pid = getpid()) {
  auto settings = NEPacketTunnelNetworkSettings::create("192.0.2.1"_ns);
  settings->setDNSSettings(dns);
  auto ipv4 = NEIPv4Settings::create(NSArray::create({"10.7.0.2"_ns}), NSArray::create({"255.255.255.0"_ns}));
  ipv4->setIncludedRoutes(NSArray::create({NEIPv4Route::create("192.0.2.0"_ns, "255.255.255.0"_ns)}));
  settings->setIPv4Settings(ipv4);
  settings->setIPv6Settings(
      NEIPv6Settings::create(NSArray::create({"fd00:7::2"_ns}), NSArray::create({NSNumber::numberWithInt(64)})));
  settings->setMTU(NSNumber::numberWithInt(1400));
  auto archived = NSKeyedArchiver::archivedDataWithRootObject(*settings, true, nullptr);
  // If archiving fails, the options carry empty tunnel data, so the test records the failure and
  // goes on instead of crashing.
  EXPECT_TRUE(archived);
  return NSDictionary::create({{"pid"_ns, NSNumber::numberWithInt(pid)},
                               {"tunnel"_ns, archived ? Ref<NSData>::adopt(archived) : NSData::create()}});
}

// The provider's answer to a message, as text; or the error's description.
std::string ask(NETunnelClient& client, const char* message) {
  // The promise is shared with the completion handler, so a reply that arrives after the 10 s wait
  // has given up still has a live promise to set.
  auto answer = std::make_shared<std::promise<NETunnelClient::MessageAnswer>>();
  // A false return means the message was never sent; the handler is then not expected to run.
  if (!client.sendProviderMessage(messageData(message), [answer](auto reply) { answer->set_value(reply); })) {
    return "(not sent)";
  }
  auto future = answer->get_future();
  if (future.wait_for(10s) != std::future_status::ready) return "(no answer)";
  auto reply = future.get();
  // Errors are returned as text, so callers can match them with HasSubstr, for example against "is
  // running".
  if (reply.error) return "error: " + reply.error->localizedDescription()->UTF8String();
  return reply.data ? std::string(reply.data->stringView()) : "(null)";
}

bool interfaceExists(const char* name) { return if_nametoindex(name) != 0; }

// A copy of this process's first TUN descriptor, as a main application
// holds one.
UniqueFd copyOfTunDescriptor() {
  // Tries every descriptor from 0 to 1024; TUNGETIFF succeeds only on one attached to a TUN
  // interface. The copy is close-on-exec, and the result is empty if no such descriptor is found.
  for (int fd = 0; fd <= 1024; ++fd) {
    ifreq request{};
    if (ioctl(fd, TUNGETIFF, &request) == 0) return UniqueFd(fcntl(fd, F_DUPFD_CLOEXEC, 0));
  }
  return UniqueFd();
}

void becomeGroupMember() {
  // The order matters: supplementary groups and the group ID can only be changed while the process
  // is still root, so setuid must come last.
  ASSERT_EQ(setgroups(0, nullptr), 0);
  ASSERT_EQ(setgid(kTunnelGroup), 0);
  ASSERT_EQ(setuid(kNobody), 0);
}

void expectError(const RefPtr<NSError>& error, const char* domain, int64_t code) {
  // A failed ASSERT returns only from this helper; the caller goes on and its own later checks may
  // fail as well.
  ASSERT_TRUE(error) << "no error";
  EXPECT_EQ(error->domain()->UTF8String(), domain) << error->description()->UTF8String();
  EXPECT_EQ(error->code(), code) << error->description()->UTF8String();
}

TEST(NEFrameworkService, StartsAppliesTheSettingsAndStopsATunnel) {
  SocketFolder folder;
  inNamespaceChild([&] {
    auto service = startService(folder);
    ASSERT_TRUE(service);
    auto client = connectClient(folder);
    ASSERT_TRUE(client);

    // A null error means the start succeeded.
    ASSERT_EQ(client->startTunnel(startOptions()), nullptr);
    const std::string link = shellOutput("ip -o link show dev utun0");
    EXPECT_THAT(link, HasSubstr("mtu 1400"));
    EXPECT_THAT(link, HasSubstr(",UP"));
    const std::string addresses = shellOutput("ip -o addr show dev utun0");
    EXPECT_THAT(addresses, HasSubstr("inet 10.7.0.2/24"));
    EXPECT_THAT(addresses, HasSubstr("inet6 fd00:7::2/64"));
    // The framework keeps the descriptor open in the provider's process.
    EXPECT_EQ(ask(*client, "interface"), "utun0");

    // Starting again reaches the same provider, which applies its settings
    // anew on a new interface; the provider finds the new one, and the old
    // one goes.
    const std::string instance = ask(*client, "instance");
    // The provider reports the same instance and a start count of 2, so the second start reached
    // the provider that was already running, on a new interface.
    ASSERT_EQ(client->startTunnel(startOptions()), nullptr);
    EXPECT_EQ(ask(*client, "instance"), instance);
    EXPECT_EQ(ask(*client, "starts"), "2");
    const std::string restarted = ask(*client, "interface");
    EXPECT_EQ(restarted, "utun1");
    EXPECT_THAT(shellOutput("ip -o addr show dev " + restarted), HasSubstr("inet 10.7.0.2/24"));

    // The main application's copy of the descriptor carries nothing once
    // the tunnel has stopped.
    UniqueFd applicationsCopy = copyOfTunDescriptor();
    ASSERT_TRUE(applicationsCopy);
    EXPECT_EQ(client->stopTunnel(), nullptr);
    char packet[64];
    // Once the interface is gone, the kernel fails reads on the detached descriptor with EBADFD.
    EXPECT_EQ(read(applicationsCopy.get(), packet, sizeof packet), -1);
    EXPECT_EQ(errno, EBADFD);
    EXPECT_FALSE(interfaceExists("utun0")) << "the stop left the replaced interface";
    EXPECT_FALSE(interfaceExists("utun1")) << "the stop left the interface";
    EXPECT_EQ(openTunDeviceName(), "");
    // After the stop, provider messages are refused with the framework's error text, and a second
    // stop reports NoSuchTunnel.
    EXPECT_THAT(ask(*client, "starts"), HasSubstr("No tunnel named \"office\" is running"));
    expectError(client->stopTunnel(), "NETunnelErrorDomain", NETunnelErrorNoSuchTunnel);
  });
}

// A provider that removes its settings and then sets new ones finds the
// interface it has now, never the one it removed, however long that takes
// to go.
TEST(NEFrameworkService, SettingsRemovedThenSetAgainLeaveOnlyTheNewInterfaceToFind) {
  SocketFolder folder;
  inNamespaceChild([&] {
    auto service = startService(folder);
    ASSERT_TRUE(service);
    auto client = connectClient(folder);
    ASSERT_TRUE(client);
    ASSERT_EQ(client->startTunnel(startOptions()), nullptr);
    // The second start lets utun1 replace utun0; the third start, with clearFirst, then removes
    // utun1 and sets settings again.
    ASSERT_EQ(ask(*client, "found"), "utun0");
    // A restart right before keeps the deletion of utun0 under way, so the
    // removed utun1 waits behind it.
    ASSERT_EQ(client->startTunnel(startOptions()), nullptr);
    ASSERT_EQ(ask(*client, "found"), "utun1");

    // Copies the usual options into a mutable dictionary, so one extra key can be added.
    auto options = NSMutableDictionary::create(startOptions()->entries());
    options->setObjectForKey(NSNumber::numberWithBool(true), "clearFirst"_ns);
    ASSERT_EQ(client->startTunnel(options), nullptr);
    const std::string found = ask(*client, "found");
    // Whatever interface the provider found, it must not be the one it removed, and that one must
    // already be gone.
    EXPECT_NE(found, "utun1");
    EXPECT_FALSE(interfaceExists("utun1"));
    EXPECT_THAT(shellOutput("ip -o addr show dev " + found), HasSubstr("inet 10.7.0.2/24"));
    EXPECT_EQ(client->stopTunnel(), nullptr);
  });
}

TEST(NEFrameworkService, DnsThatCannotBeAppliedIsLoggedAndTheStartGoesOn) {
  SocketFolder folder;
  // The log sits next to the socket in the folder, so it is still there to read after the
  // namespace child ends.
  const std::string log = folder.socketPath() + ".log";
  inNamespaceChild([&] {
    // No system bus, so no systemd-resolved: the DNS settings stay unapplied.
    setenv("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/bus", 1);
    // Redirects stderr to the log file, so the warning can be matched once the child has finished.
    std::FILE* redirected = std::freopen(log.c_str(), "w", stderr);
    ASSERT_TRUE(redirected);
    auto service = startService(folder);
    auto client = connectClient(folder);
    ASSERT_TRUE(service && client);
    auto dns = NEDNSSettings::create(NSArray::create({"10.7.0.1"_ns}));
    EXPECT_EQ(client->startTunnel(startOptions(dns)), nullptr);
    // Flushes before the child ends, so the log file holds the message.
    std::fflush(stderr);
  });
  // Read outside the namespace child, after it has ended.
  EXPECT_THAT(shellOutput("cat " + log), HasSubstr("NETunnel: the DNS settings of tunnel office were not applied to utun0"));
}

TEST(NEFrameworkService, AFailedStartReachesTheClientAndEndsTheTunnel) {
  struct Case {
    const char* name;
    std::function<void(NSMutableDictionary&)> options;
    bool withoutTunDevice;
    const char* domain;
    int64_t code;
    const char* description;
  };
  // Each case has its own folder and namespace child, so a failed teardown in one case cannot
  // affect the next.
  const Case cases[] = {
      {"the provider's own error", [](auto& o) { o.setObjectForKey("not today"_ns, "fail"_ns); }, false,
       kTestErrorDomain, 7, "not today"},
      {"invalid settings", [](auto& o) { o.setObjectForKey(NSNumber::numberWithBool(true), "invalidSettings"_ns); },
       false, "NETunnelErrorDomain", NETunnelErrorInvalidSettings, "\"10.7.0.300\""},
      // /dev/null in place of the TUN device: the device's configuration fails.
      {"a TUN device that refuses", [](auto&) {}, true, "NETunnelErrorDomain", NETunnelErrorConfigurationFailed,
       "Inappropriate ioctl for device"},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    SocketFolder folder;
    inNamespaceChild([&] {
      if (test.withoutTunDevice) {
        // The bind mount puts /dev/null at the TUN device's path, so the interface ioctl fails
        // with ENOTTY ("Inappropriate ioctl for device").
        ASSERT_EQ(mount("/dev/null", "/dev/net/tun", nullptr, MS_BIND, nullptr), 0);
      }
      auto service = startService(folder);
      auto client = connectClient(folder);
      ASSERT_TRUE(service && client);
      auto options = NSMutableDictionary::create(startOptions()->entries());
      test.options(*options);

      RefPtr<NSError> error = client->startTunnel(options);
      expectError(error, test.domain, test.code);
      EXPECT_THAT(error->localizedDescription()->UTF8String(), HasSubstr(test.description));
      // Torn down: no provider answers, no interface is left.
      EXPECT_THAT(ask(*client, "starts"), HasSubstr("is running"));
      EXPECT_FALSE(interfaceExists("utun0"));
      EXPECT_EQ(openTunDeviceName(), "");
    });
  }
}

TEST(NEFrameworkService, ATunnelOutlivesTheClientThatStartedIt) {
  SocketFolder folder;
  inNamespaceChild([&] {
    // Set up before the service starts and run only after, so this client connects, starts the
    // tunnel and exits without stopping it.
    PreparedProcess starter([&] {
      auto client = connectClient(folder);
      ASSERT_TRUE(client);
      EXPECT_EQ(client->startTunnel(startOptions()), nullptr);
      // Exits without a stop.
    });
    auto service = startService(folder);
    ASSERT_TRUE(service);
    // Returns the child's wait status, which must show a normal exit with code 0.
    const int status = starter.run();
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << exitText(status);

    EXPECT_TRUE(interfaceExists("utun0"));
    auto client = connectClient(folder);
    ASSERT_TRUE(client);
    // A start count of 1 shows that this is the provider the first client started, not a new one.
    EXPECT_EQ(ask(*client, "starts"), "1") << "not the provider that the first client started";
    EXPECT_EQ(client->stopTunnel(), nullptr);
    EXPECT_FALSE(interfaceExists("utun0"));
  });
}

TEST(NEFrameworkService, TheProvidersCancellationReachesTheClient) {
  SocketFolder folder;
  inNamespaceChild([&] {
    auto service = startService(folder);
    auto client = connectClient(folder);
    ASSERT_TRUE(service && client);
    ASSERT_EQ(client->startTunnel(startOptions()), nullptr);
    std::promise<RefPtr<NSError>> handled;
    client->setCancellationHandler([&](RefPtr<NSError> error) { handled.set_value(error); });

    // Asks the test provider to cancel itself; no reply handler is needed.
    ASSERT_TRUE(client->sendProviderMessage(messageData("cancel"), nullptr));
    auto why = client->waitForCancellation(10s);
    ASSERT_TRUE(why.has_value()) << "no cancellation reached the client";
    expectError(*why, kTestErrorDomain, 9);
    EXPECT_EQ((*why)->localizedDescription()->UTF8String(), "cancelled by the test provider");
    auto fromHandler = handled.get_future();
    ASSERT_EQ(fromHandler.wait_for(1s), std::future_status::ready);
    // The handler and waitForCancellation must both see an equal error.
    EXPECT_TRUE(NSObjectEqual()(fromHandler.get().get(), why->get()));

    // The framework closed its descriptor and let go of the provider: the
    // name is free, and a new start makes a new provider.
    EXPECT_FALSE(interfaceExists("utun0"));
    EXPECT_THAT(ask(*client, "starts"), HasSubstr("is running"));
    ASSERT_EQ(client->startTunnel(startOptions()), nullptr);
    // A count of 1 shows that the new start made a new provider instead of reaching the cancelled
    // one.
    EXPECT_EQ(ask(*client, "starts"), "1");
  });
}

// A start that arrives once the provider's cancellation has taken the
// interface down, but before the framework has forgotten the tunnel, starts
// a new tunnel, as a start after the cancellation would. (A start that the
// provider takes before its own cancellation has run ends with it.)
TEST(NEFrameworkService, AStartJustAfterACancellationStartsANewTunnel) {
  SocketFolder folder;
  inNamespaceChild([&] {
    auto service = startService(folder);
    auto client = connectClient(folder);
    ASSERT_TRUE(service && client);
    // Repeated 20 times to give the race between cancellation and restart many chances to happen.
    for (int round = 0; round < 20; ++round) {
      SCOPED_TRACE(round);
      ASSERT_EQ(client->startTunnel(startOptions()), nullptr);
      ASSERT_TRUE(client->sendProviderMessage(messageData("cancel"), nullptr));
      // The start below arrives after the interface is gone but, per the test's opening, possibly
      // before the framework has forgotten the tunnel.
      ASSERT_TRUE(eventually([] { return !interfaceExists("utun0"); }, 10s));
      RefPtr<NSError> restarted = client->startTunnel(startOptions());
      ASSERT_EQ(restarted, nullptr) << NSDescriptionOf(restarted.get())->UTF8String();
      // The cancellation of the old tunnel still reaches the client, and afterwards the new tunnel
      // runs on its own provider.
      ASSERT_TRUE(client->waitForCancellation(10s).has_value());
      EXPECT_EQ(ask(*client, "starts"), "1");
      ASSERT_EQ(client->stopTunnel(), nullptr);
    }
  });
}

// Writes raw bytes on a control connection; reads answers.
class RawConnection {
 public:
  explicit RawConnection(const std::string& path) : fd_(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    EXPECT_EQ(connect(fd_.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    // With the 5 s receive timeout, answer() returns nullopt instead of blocking if the service
    // never answers.
    timeval timeout{5, 0};
    setsockopt(fd_.get(), SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  }
  void sendBytes(const std::vector<uint8_t>& bytes) {
    EXPECT_EQ(send(fd_.get(), bytes.data(), bytes.size(), MSG_NOSIGNAL), static_cast<ssize_t>(bytes.size()));
  }
  // claimedLength lets the prefix state a length other than the payload's size. The prefix is the
  // length as four big-endian bytes.
  void sendFrame(std::span<const uint8_t> payload, std::optional<uint32_t> claimedLength = std::nullopt) {
    const uint32_t length = claimedLength.value_or(static_cast<uint32_t>(payload.size()));
    std::vector<uint8_t> frame = {static_cast<uint8_t>(length >> 24), static_cast<uint8_t>(length >> 16),
                                  static_cast<uint8_t>(length >> 8), static_cast<uint8_t>(length)};
    frame.insert(frame.end(), payload.begin(), payload.end());
    EXPECT_EQ(send(fd_.get(), frame.data(), frame.size(), MSG_NOSIGNAL), static_cast<ssize_t>(frame.size()));
  }
  // The next answer; nothing at the connection's end or after 5 s.
  std::optional<NEControlAnswer> answer() {
    // Returns frames already buffered before reading again. recv returns 0 when the service closes
    // the connection and -1 on timeout, and both end the loop with nullopt.
    for (;;) {
      if (auto payload = reader_.next()) return NEDecodeControlAnswer(*payload);
      uint8_t chunk[4096];
      const ssize_t got = recv(fd_.get(), chunk, sizeof chunk, 0);
      if (got <= 0) return std::nullopt;
      reader_.append(std::span(chunk, static_cast<std::size_t>(got)));
    }
  }

 private:
  UniqueFd fd_;
  NEFrameReader reader_;
};

std::vector<uint8_t> plistBytes(plist_t root) {
  // Takes ownership of `root`, so the caller's node is freed when this returns.
  PlistNode owned(root);
  return NEPlistToBinary(owned.get());
}

TEST(NEFrameworkService, AnswersMalformedRequestsWithErrorsAndKeepsServing) {
  SocketFolder folder;
  inNamespaceChild([&] {
    auto service = startService(folder);
    ASSERT_TRUE(service);
    RawConnection raw(folder.socketPath());

    const std::string garbage = "not a property list";
    raw.sendFrame(std::span(reinterpret_cast<const uint8_t*>(garbage.data()), garbage.size()));
    auto answer = raw.answer();
    ASSERT_TRUE(answer);
    // The payload could not be parsed, so no serial could be read and the answer carries 0.
    EXPECT_EQ(answer->serial, 0);
    expectError(answer->error, "NETunnelErrorDomain", NETunnelErrorInvalidRequest);

    plist_t unknown = plist_new_dict();
    plist_dict_set_item(unknown, "serial", plist_new_uint(41));
    plist_dict_set_item(unknown, "request", plist_new_string("reboot"));
    plist_dict_set_item(unknown, "tunnelName", plist_new_string("office"));
    raw.sendFrame(plistBytes(unknown));
    answer = raw.answer();
    ASSERT_TRUE(answer);
    // The request is refused, yet the serial it carried is echoed in the answer.
    EXPECT_EQ(answer->serial, 41);
    expectError(answer->error, "NETunnelErrorDomain", NETunnelErrorInvalidRequest);

    // A length beyond the limit cannot be skipped: an error, then the end.
    raw.sendFrame({}, kNEControlMaxFrameLength + 1);
    answer = raw.answer();
    ASSERT_TRUE(answer);
    expectError(answer->error, "NETunnelErrorDomain", NETunnelErrorInvalidRequest);
    // After refusing the length, the service closes the connection.
    EXPECT_FALSE(raw.answer()) << "the connection stayed open";

    // The earlier bad connections must not stop the service from serving a new client.
    auto client = connectClient(folder);
    ASSERT_TRUE(client);
    EXPECT_EQ(client->startTunnel(startOptions()), nullptr);
  });
}

TEST(NEFrameworkService, OnlyRootAndTheConfiguredGroupMayUseIt) {
  struct Case {
    const char* name;
    gid_t gid;
    std::vector<gid_t> groups;
    bool permitted;
  };
  // Each case is a non-root user, reaching the group either as its primary group or as a
  // supplementary one.
  const Case cases[] = {
      {"another user", kNobody, {}, false},
      {"another user in the group", kTunnelGroup, {}, true},
      {"another user with the group as a supplementary one", kNobody, {kTunnelGroup}, true},
  };
  SocketFolder folder;
  inNamespaceChild([&] {
    // The children are prepared before the service starts and run only after the socket has been
    // opened to everyone.
    std::vector<std::unique_ptr<PreparedProcess>> clients;
    for (const Case& test : cases) {
      clients.push_back(std::make_unique<PreparedProcess>([&] {
        ASSERT_EQ(setgroups(test.groups.size(), test.groups.data()), 0);
        ASSERT_EQ(setgid(test.gid), 0);
        ASSERT_EQ(setuid(kNobody), 0);
        auto client = connectClient(folder);
        ASSERT_TRUE(client);
        // A permitted client is served: there is no such tunnel to stop.
        expectError(client->stopTunnel(5s), "NETunnelErrorDomain",
                    test.permitted ? NETunnelErrorNoSuchTunnel : NETunnelErrorNotPermitted);
      }));
    }
    auto service = startService(folder);
    ASSERT_TRUE(service);
    struct stat status {};
    ASSERT_EQ(stat(folder.socketPath().c_str(), &status), 0);
    // The socket file is created with mode 0660 and belongs to the configured group.
    EXPECT_EQ(status.st_mode & 07777, 0660u);
    EXPECT_EQ(status.st_gid, kTunnelGroup);
    // Open the file to everybody, so the credentials check alone decides.
    ASSERT_EQ(chmod(folder.socketPath().c_str(), 0666), 0);

    for (std::size_t i = 0; i < clients.size(); ++i) {
      SCOPED_TRACE(cases[i].name);
      // Each child runs in turn, and its wait status must show a normal exit with code 0.
      const int exit = clients[i]->run();
      EXPECT_TRUE(WIFEXITED(exit) && WEXITSTATUS(exit) == 0) << exitText(exit);
    }
  });
}

TEST(NEFrameworkService, StartsOnlyWhereItCanServeAlone) {
  SocketFolder folder;
  inNamespaceChild([&] {
    NEServiceConfig config = configFor(folder);

    NEServiceConfig unknownClass = config;
    unknownClass.providerClassName = "NoSuchProvider";
    // An unknown provider class is refused at start, and the error names the class.
    auto refused = NEFrameworkService::start(unknownClass);
    ASSERT_FALSE(refused);
    EXPECT_THAT(refused.error().message(), HasSubstr("NoSuchProvider"));

    // A stale socket file of an earlier run is replaced; a live service is not.
    {
      // Binding and then closing leaves a socket file with no listener, as an earlier run that
      // ended would.
      UniqueFd stale(socket(AF_UNIX, SOCK_STREAM, 0));
      sockaddr_un address{};
      address.sun_family = AF_UNIX;
      std::strncpy(address.sun_path, config.socketPath.c_str(), sizeof address.sun_path - 1);
      ASSERT_EQ(bind(stale.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    }
    auto first = NEFrameworkService::start(config);
    ASSERT_TRUE(first) << first.error().message();
    auto second = NEFrameworkService::start(config);
    ASSERT_FALSE(second);
    // A live service keeps its socket; the second start fails with EADDRINUSE.
    EXPECT_EQ(second.error().error, EADDRINUSE);
    // Destroying the service must also remove its socket file.
    first.value().reset();
    EXPECT_FALSE(std::filesystem::exists(config.socketPath)) << "the socket file outlived the service";

    // Any other file at the path is left alone.
    {
      // A regular file at the socket path; the start must refuse and leave the file in place.
      std::FILE* file = std::fopen(config.socketPath.c_str(), "w");
      ASSERT_TRUE(file);
      std::fclose(file);
    }
    auto blocked = NEFrameworkService::start(config);
    ASSERT_FALSE(blocked);
    EXPECT_TRUE(std::filesystem::is_regular_file(config.socketPath));
  });
}

TEST(NEFrameworkService, RunsOneTunnelThatOnlyItsOwnerOrRootControls) {
  SocketFolder folder;
  inNamespaceChild([&] {
    // Captured as root, so that a child can later claim this process as its own.
    const pid_t rootProcess = getpid();
    // Another user of the group, while root's tunnel "office" runs.
    PreparedProcess memberWhileRootRuns([&] {
      becomeGroupMember();
      auto office = connectClient(folder);
      auto home = connectClient(folder, "home");
      ASSERT_TRUE(office && home);
      // Group members may not control the tunnel that root started, and while it runs no second
      // tunnel can be started.
      expectError(office->startTunnel(startOptions()), "NETunnelErrorDomain", NETunnelErrorNotPermitted);
      expectError(office->stopTunnel(), "NETunnelErrorDomain", NETunnelErrorNotPermitted);
      expectError(home->startTunnel(startOptions()), "NETunnelErrorDomain", NETunnelErrorBusy);
    });
    // The same user once no tunnel runs.
    PreparedProcess memberAlone([&] {
      becomeGroupMember();
      auto home = connectClient(folder, "home");
      ASSERT_TRUE(home);
      // Naming root's process is refused before any provider runs.
      RefPtr<NSError> refused = home->startTunnel(startOptions(nullptr, rootProcess));
      expectError(refused, "NETunnelErrorDomain", NETunnelErrorNotPermitted);
      EXPECT_THAT(refused->localizedDescription()->UTF8String(), HasSubstr("belongs to another user"));
      // The provider never ran, so messages to it fail with the framework's error.
      EXPECT_THAT(ask(*home, "starts"), HasSubstr("is running"));
      // Its own process is fine, and then root runs the one tunnel.
      EXPECT_EQ(home->startTunnel(startOptions()), nullptr);
    });
    auto service = startService(folder);
    ASSERT_TRUE(service);
    // Opens the socket to everyone, so the children, running as user 65534, can connect.
    ASSERT_EQ(chmod(folder.socketPath().c_str(), 0666), 0);
    auto office = connectClient(folder);
    ASSERT_TRUE(office);
    ASSERT_EQ(office->startTunnel(startOptions()), nullptr);

    int status = memberWhileRootRuns.run();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << exitText(status);
    // Neither of the member's starts reached root's provider, whose start count stays 1.
    EXPECT_EQ(ask(*office, "starts"), "1") << "another user's start reached root's provider";
    EXPECT_TRUE(interfaceExists("utun0"));
    ASSERT_EQ(office->stopTunnel(), nullptr);

    status = memberAlone.run();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << exitText(status);
    auto home = connectClient(folder, "home");
    ASSERT_TRUE(home);
    // The member's tunnel "home" is still running after its child exits, and root may stop it.
    EXPECT_EQ(home->stopTunnel(), nullptr) << "root may stop another user's tunnel";
  });
}

TEST(NEFrameworkService, ProviderHandlersLetGoOfStillComplete) {
  SocketFolder folder;
  inNamespaceChild([&] {
    auto service = startService(folder);
    auto client = connectClient(folder);
    ASSERT_TRUE(service && client);
    auto options = NSMutableDictionary::create(startOptions()->entries());
    // With dropStop, the test provider drops its completion handlers, including the one for its
    // stop.
    options->setObjectForKey(NSNumber::numberWithBool(true), "dropStop"_ns);
    ASSERT_EQ(client->startTunnel(options), nullptr);

    // A message handler that the provider drops still completes, with an error that says the
    // handler was dropped.
    EXPECT_THAT(ask(*client, "never answered"), HasSubstr("let go of the message's completion handler"));
    // The stop completes within 10 s even though the provider never calls its stop handler.
    EXPECT_EQ(client->stopTunnel(10s), nullptr);
    EXPECT_FALSE(interfaceExists("utun0"));
  });
}

TEST(NEFrameworkService, SleepAndWakeReachTheLiveProvider) {
  SocketFolder folder;
  inNamespaceChild([&] {
    auto service = startService(folder);
    auto client = connectClient(folder);
    ASSERT_TRUE(service && client);
    std::promise<void> idleSlept;
    (*service)->requestSleep([&] { idleSlept.set_value(); });
    EXPECT_EQ(idleSlept.get_future().wait_for(5s), std::future_status::ready) << "no provider, yet no completion";

    ASSERT_EQ(client->startTunnel(startOptions()), nullptr);
    std::promise<void> slept;
    auto sleptFuture = slept.get_future();
    (*service)->requestSleep([&] { slept.set_value(); });
    EXPECT_EQ(ask(*client, "sleeps"), "1 0");
    // The sleep must not complete while the provider has not yet completed its own.
    EXPECT_EQ(sleptFuture.wait_for(100ms), std::future_status::timeout) << "completed before the provider did";
    (*service)->requestWake();  // the test provider completes its sleep on wake
    EXPECT_EQ(sleptFuture.wait_for(5s), std::future_status::ready);
    EXPECT_EQ(ask(*client, "sleeps"), "1 1");
  });
}

TEST(NEFrameworkService, RemovesRulesAndRoutesAnEarlierRunLeftAndNothingElse) {
  SocketFolder folder;
  inNamespaceChild([&] {
    // The table number that tunRouteTable gives for interface index 5, which is how stale rules
    // from an earlier run would be numbered.
    const std::string stale = std::to_string(tunRouteTable(5));
    const std::string neighbour = std::to_string(tunRouteTable(6));
    // A namespace's interface indexes only grow, one for every interface made.
    const std::string staleOfHighIndex = std::to_string(tunRouteTable(70000));
    // Priority 32000 rules pointing at this program's tables are stale and must go. The rule at
    // 31000 and the rule for table 100 at 32000 belong to others and must stay.
    for (const std::string& command : std::vector<std::string>{
             "ip link set lo up", "ip rule add priority 32000 table " + stale,
             "ip rule add priority 32000 table " + staleOfHighIndex,
             "ip -6 rule add priority 32000 table " + stale, "ip route add throw 10.8.0.0/16 table " + stale,
             "ip route add 10.8.1.0/24 dev lo table " + stale,
             // Not this program's: another priority, another table.
             std::string("ip rule add priority 31000 table ") + neighbour,
             std::string("ip rule add priority 32000 table 100")}) {
      ASSERT_EQ(shellOutput(command), "") << command;
    }
    auto service = startService(folder);
    ASSERT_TRUE(service);
    const std::string rules = shellOutput("ip rule show") + shellOutput("ip -6 rule show");
    // Each stale table disappears from both the IPv4 and the IPv6 rules, even for an index too
    // high for the current namespace.
    EXPECT_THAT(rules, testing::Not(HasSubstr("32000:\tfrom all lookup " + stale)));
    EXPECT_THAT(rules, testing::Not(HasSubstr("lookup " + stale)));
    EXPECT_THAT(rules, testing::Not(HasSubstr("lookup " + staleOfHighIndex)));
    EXPECT_THAT(rules, HasSubstr("31000:\tfrom all lookup " + neighbour));
    EXPECT_THAT(rules, HasSubstr("32000:\tfrom all lookup 100"));
    // The routes in the stale table are gone as well.
    EXPECT_EQ(shellOutput("ip route show table " + stale), "");
  });
}

TEST(NEFrameworkService, ABusyUserOrAnIdleConnectionLocksNobodyOut) {
  SocketFolder folder;
  NEServiceConfig config = configFor(folder);
  // A connection that sends no whole request within 1 s is closed with an error.
  config.requestTimeLimit = 1s;
  inNamespaceChild([&] {
    PreparedProcess member([&] {
      becomeGroupMember();
      std::vector<std::unique_ptr<RawConnection>> held;
      // Takes this user's whole share of connections; half of them send two bytes, half a length
      // prefix, and the rest send nothing.
      for (std::size_t i = 0; i < kNEControlMaxConnectionsPerUser; ++i) {
        held.push_back(std::make_unique<RawConnection>(folder.socketPath()));
        if (i % 2 == 0) held.back()->sendBytes({0, 0});  // half a length prefix, then nothing
      }
      // Beyond this user's share: refused at once.
      RawConnection oneMore(folder.socketPath());
      // One more connection is answered at once with an error instead of being held.
      auto refused = oneMore.answer();
      ASSERT_TRUE(refused);
      EXPECT_THAT(refused->error->localizedDescription()->UTF8String(), HasSubstr("too many clients"));
      // Every held connection, trickling or silent, is closed at the limit.
      for (auto& connection : held) {
        auto closing = connection->answer();
        ASSERT_TRUE(closing);
        EXPECT_THAT(closing->error->localizedDescription()->UTF8String(), HasSubstr("No whole request arrived"));
        // After that error, the connection is closed.
        EXPECT_FALSE(connection->answer());
      }
    });
    auto service = startService(config);
    ASSERT_TRUE(service);
    // Runs the member on another thread, so root can connect while the member holds its
    // connections.
    auto running = std::async(std::launch::async, [&] { return member.run(); });
    // Gives the member time to fill its share before root connects.
    std::this_thread::sleep_for(300ms);
    auto root = connectClient(folder);
    ASSERT_TRUE(root);
    // Root is served within 2 s while the member holds every connection it is allowed.
    expectError(root->stopTunnel(2s), "NETunnelErrorDomain", NETunnelErrorNoSuchTunnel);
    const int status = running.get();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << exitText(status);
  });
}

// Uses descriptors of this process until `free` are left below the soft
// limit; lets go of them when it goes.
class DescriptorFiller {
 public:
  explicit DescriptorFiller(std::size_t free) {
    for (;;) {
      // Opens /dev/null until open fails at the descriptor limit, then closes `free` of them
      // again.
      UniqueFd fd(open("/dev/null", O_RDONLY | O_CLOEXEC));
      if (!fd) break;
      held_.push_back(std::move(fd));
    }
    for (std::size_t i = 0; i < free && !held_.empty(); ++i) held_.pop_back();
  }

 private:
  std::vector<UniqueFd> held_;
};

// The sanitizers' runtime needs descriptors of its own (a pipe, to test
// whether memory can be read) and reports false faults without them.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kSanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif
#else
constexpr bool kSanitized = false;
#endif

// User plus system CPU time of this process, in seconds.
double cpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

TEST(NEFrameworkService, ADescriptorShortageIsReportedAsSuchAndNeverSpins) {
  SocketFolder folder;
  inNamespaceChild([&] {
    // A limit of 256 keeps the filler quick. It also makes the 8 descriptors left below fewer than
    // a start needs.
    rlimit limit{256, 256};
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &limit), 0);
    PreparedProcess latecomer([&] {
      auto client = connectClient(folder);
      ASSERT_TRUE(client);
      expectError(client->stopTunnel(10s), "NETunnelErrorDomain", NETunnelErrorNoSuchTunnel);
    });
    auto service = startService(folder);
    auto client = connectClient(folder);
    ASSERT_TRUE(service && client);
    // Skipped under the address sanitizer, whose runtime fails without free descriptors of its
    // own.
    if (!kSanitized) {
      // No descriptors are left, so the service cannot accept the latecomer's connection.
      std::optional<DescriptorFiller> full(std::in_place, 0);
      const double before = cpuSeconds();
      auto served = std::async(std::launch::async, [&] { return latecomer.run(); });
      std::this_thread::sleep_for(600ms);
      // Under 0.2 s of CPU in 600 ms shows the service did not retry the failing accept in a loop.
      EXPECT_LT(cpuSeconds() - before, 0.2) << "the service spun on a failing accept";
      EXPECT_EQ(served.wait_for(0s), std::future_status::timeout);
      // Once the descriptors are free again, the latecomer's pending connection is accepted and
      // served.
      full.reset();  // descriptors free again: the waiting client is served
      const int status = served.get();
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << exitText(status);
    }
    // Only eight descriptors are left free, so the start is refused as a shortage of descriptors
    // instead of failing in the provider.
    DescriptorFiller almostFull(8);
    RefPtr<NSError> refused = client->startTunnel(startOptions());
    expectError(refused, "NETunnelErrorDomain", NETunnelErrorOutOfDescriptors);
    EXPECT_THAT(refused->localizedDescription()->UTF8String(), HasSubstr("out of file descriptors"));
    // The provider never ran, so messages to it get the framework's error.
    EXPECT_THAT(ask(*client, "starts"), HasSubstr("is running")) << "the provider ran";
  });
}


TEST(NEFrameworkService, SystemSleepAndWakeReachTheRunningProvider) {
  SocketFolder folder;
  PrivateBus bus;
  inNamespaceChild([&] {
    // The service uses the private bus as the system bus, where FakeLogind owns the login
    // manager's name.
    setenv("DBUS_SYSTEM_BUS_ADDRESS", bus.address().c_str(), 1);
    FakeLogind logind(bus.address());
    ASSERT_TRUE(logind.ready());
    MainLoopThread mainLoop;
    auto service = startService(folder);
    auto client = connectClient(folder);
    ASSERT_TRUE(service && client);
    ASSERT_EQ(client->startTunnel(startOptions()), nullptr);
    // Once the tunnel runs, the service holds one inhibitor.
    ASSERT_TRUE(eventually([&] { return logind.held() == 1; }));

    // The system's sleep waits for the provider's completion.
    logind.emitPrepareForSleep(true);
    ASSERT_TRUE(eventually([&] { return ask(*client, "sleeps") == "1 0"; }));
    // 100 ms later the inhibitor is still held, since the provider has not yet completed its
    // sleep.
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(logind.held(), 1u);
    // Asks the test provider to complete its sleep; the service then lets go of the inhibitor.
    EXPECT_EQ(ask(*client, "complete sleep"), "done");
    EXPECT_TRUE(eventually([&] { return logind.held() == 0; }));

    logind.emitPrepareForSleep(false);
    EXPECT_TRUE(eventually([&] { return ask(*client, "sleeps") == "1 1"; }));
    // On wake the service takes a new inhibitor, so two have been handed out and one is held.
    EXPECT_TRUE(eventually([&] { return logind.taken() == 2 && logind.held() == 1; }));
    EXPECT_EQ(client->stopTunnel(), nullptr);
  });
}

}  // namespace
