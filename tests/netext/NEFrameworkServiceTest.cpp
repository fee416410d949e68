#include "netext/NEFrameworkService.h"

#include <grp.h>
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
#include <string>
#include <thread>
#include <vector>

#include "NamespaceChild.h"
#include "TestTunnelProvider.h"
#include "base/UniqueFd.h"
#include "foundation/NSCoding.h"
#include "foundation/NSNumber.h"
#include "netext/NEErrors.h"
#include "netext/NEPacketTunnelNetworkSettings.h"
#include "netext/NETunnelClient.h"
#include "netext/NEPropertyList.h"

namespace {

using testing::HasSubstr;
using namespace std::chrono_literals;

constexpr gid_t kTunnelGroup = 4242;
constexpr uid_t kNobody = 65534;

// A folder for the control socket, that other users may pass through.
class SocketFolder {
 public:
  SocketFolder() {
    char pattern[] = "/tmp/netext-test-XXXXXX";
    path_ = mkdtemp(pattern);
    chmod(path_.c_str(), 0711);
  }
  ~SocketFolder() { std::filesystem::remove_all(path_); }
  std::string socketPath() const { return path_ + "/control.sock"; }

 private:
  std::string path_;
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
  explicit RunningService(const NEServiceConfig& config) : thread_([this] { loop_.runUntilStopped(); }) {
    while (!loop_.isRunning()) std::this_thread::yield();
    auto started = NEFrameworkService::start(config, loop_);
    EXPECT_TRUE(started) << started.error().message();
    if (started) service_ = std::move(started.value());
  }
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
  return service->ok() ? std::move(service) : nullptr;
}

std::unique_ptr<RunningService> startService(const SocketFolder& folder) { return startService(configFor(folder)); }

std::unique_ptr<NETunnelClient> connectClient(const SocketFolder& folder, const char* tunnel = "office") {
  auto client = NETunnelClient::connect(tunnel, folder.socketPath());
  EXPECT_TRUE(client) << client.error().message();
  return client ? std::move(client.value()) : nullptr;
}

Ref<NSDictionary> startOptions(RefPtr<NEDNSSettings> dns = nullptr) {
  auto settings = NEPacketTunnelNetworkSettings::create("192.0.2.1"_ns);
  settings->setDNSSettings(dns);
  auto ipv4 = NEIPv4Settings::create(NSArray::create({"10.7.0.2"_ns}), NSArray::create({"255.255.255.0"_ns}));
  ipv4->setIncludedRoutes(NSArray::create({NEIPv4Route::create("192.0.2.0"_ns, "255.255.255.0"_ns)}));
  settings->setIPv4Settings(ipv4);
  settings->setIPv6Settings(
      NEIPv6Settings::create(NSArray::create({"fd00:7::2"_ns}), NSArray::create({NSNumber::numberWithInt(64)})));
  settings->setMTU(NSNumber::numberWithInt(1400));
  auto archived = NSKeyedArchiver::archivedDataWithRootObject(*settings, true, nullptr);
  EXPECT_TRUE(archived);
  return NSDictionary::create({{"pid"_ns, NSNumber::numberWithInt(getpid())},
                               {"tunnel"_ns, archived ? Ref<NSData>::adopt(archived) : NSData::create()}});
}

// The provider's answer to a message, as text; or the error's description.
std::string ask(NETunnelClient& client, const char* message) {
  auto answer = std::make_shared<std::promise<NETunnelClient::MessageAnswer>>();
  if (!client.sendProviderMessage(messageData(message), [answer](auto reply) { answer->set_value(reply); })) {
    return "(not sent)";
  }
  auto future = answer->get_future();
  if (future.wait_for(10s) != std::future_status::ready) return "(no answer)";
  auto reply = future.get();
  if (reply.error) return "error: " + reply.error->localizedDescription()->UTF8String();
  return reply.data ? std::string(reply.data->stringView()) : "(null)";
}

bool interfaceExists(const char* name) { return if_nametoindex(name) != 0; }

void expectError(const RefPtr<NSError>& error, const char* domain, int64_t code) {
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

    ASSERT_EQ(client->startTunnel(startOptions()), nullptr);
    const std::string link = run("ip -o link show dev utun0");
    EXPECT_THAT(link, HasSubstr("mtu 1400"));
    EXPECT_THAT(link, HasSubstr(",UP"));
    const std::string addresses = run("ip -o addr show dev utun0");
    EXPECT_THAT(addresses, HasSubstr("inet 10.7.0.2/24"));
    EXPECT_THAT(addresses, HasSubstr("inet6 fd00:7::2/64"));
    // The framework keeps the descriptor open in the provider's process.
    EXPECT_EQ(ask(*client, "interface"), "utun0");

    // Starting again reaches the same provider, which applies its settings
    // anew on a new interface; the provider finds the new one, and the old
    // one goes.
    const std::string instance = ask(*client, "instance");
    ASSERT_EQ(client->startTunnel(startOptions()), nullptr);
    EXPECT_EQ(ask(*client, "instance"), instance);
    EXPECT_EQ(ask(*client, "starts"), "2");
    const std::string restarted = ask(*client, "interface");
    EXPECT_EQ(restarted, "utun1");
    EXPECT_THAT(run("ip -o addr show dev " + restarted), HasSubstr("inet 10.7.0.2/24"));

    EXPECT_EQ(client->stopTunnel(), nullptr);
    EXPECT_FALSE(interfaceExists("utun0")) << "the stop left the replaced interface";
    EXPECT_FALSE(interfaceExists("utun1")) << "the stop left the interface";
    EXPECT_EQ(openTunDeviceName(), "");
    EXPECT_THAT(ask(*client, "starts"), HasSubstr("No tunnel named \"office\" is running"));
    expectError(client->stopTunnel(), "NETunnelErrorDomain", NETunnelErrorNoSuchTunnel);
  });
}

TEST(NEFrameworkService, DnsThatCannotBeAppliedIsLoggedAndTheStartGoesOn) {
  SocketFolder folder;
  const std::string log = folder.socketPath() + ".log";
  inNamespaceChild([&] {
    // No system bus, so no systemd-resolved: the DNS settings stay unapplied.
    setenv("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/bus", 1);
    std::FILE* redirected = std::freopen(log.c_str(), "w", stderr);
    ASSERT_TRUE(redirected);
    auto service = startService(folder);
    auto client = connectClient(folder);
    ASSERT_TRUE(service && client);
    auto dns = NEDNSSettings::create(NSArray::create({"10.7.0.1"_ns}));
    EXPECT_EQ(client->startTunnel(startOptions(dns)), nullptr);
    std::fflush(stderr);
  });
  EXPECT_THAT(run("cat " + log), HasSubstr("NETunnel: the DNS settings of tunnel office were not applied to utun0"));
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
    PreparedProcess starter([&] {
      auto client = connectClient(folder);
      ASSERT_TRUE(client);
      EXPECT_EQ(client->startTunnel(startOptions()), nullptr);
      // Exits without a stop.
    });
    auto service = startService(folder);
    ASSERT_TRUE(service);
    const int status = starter.run();
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << exitText(status);

    EXPECT_TRUE(interfaceExists("utun0"));
    auto client = connectClient(folder);
    ASSERT_TRUE(client);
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

    ASSERT_TRUE(client->sendProviderMessage(messageData("cancel"), nullptr));
    auto why = client->waitForCancellation(10s);
    ASSERT_TRUE(why.has_value()) << "no cancellation reached the client";
    expectError(*why, kTestErrorDomain, 9);
    EXPECT_EQ((*why)->localizedDescription()->UTF8String(), "cancelled by the test provider");
    auto fromHandler = handled.get_future();
    ASSERT_EQ(fromHandler.wait_for(1s), std::future_status::ready);
    EXPECT_TRUE(NSObjectEqual()(fromHandler.get().get(), why->get()));

    // The framework closed its descriptor and let go of the provider: the
    // name is free, and a new start makes a new provider.
    EXPECT_FALSE(interfaceExists("utun0"));
    EXPECT_THAT(ask(*client, "starts"), HasSubstr("is running"));
    ASSERT_EQ(client->startTunnel(startOptions()), nullptr);
    EXPECT_EQ(ask(*client, "starts"), "1");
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
    timeval timeout{5, 0};
    setsockopt(fd_.get(), SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  }
  void sendFrame(std::span<const uint8_t> payload, std::optional<uint32_t> claimedLength = std::nullopt) {
    const uint32_t length = claimedLength.value_or(static_cast<uint32_t>(payload.size()));
    std::vector<uint8_t> frame = {static_cast<uint8_t>(length >> 24), static_cast<uint8_t>(length >> 16),
                                  static_cast<uint8_t>(length >> 8), static_cast<uint8_t>(length)};
    frame.insert(frame.end(), payload.begin(), payload.end());
    EXPECT_EQ(send(fd_.get(), frame.data(), frame.size(), MSG_NOSIGNAL), static_cast<ssize_t>(frame.size()));
  }
  // The next answer; nothing at the connection's end or after 5 s.
  std::optional<NEControlAnswer> answer() {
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
    EXPECT_EQ(answer->serial, 0);
    expectError(answer->error, "NETunnelErrorDomain", NETunnelErrorInvalidRequest);

    plist_t unknown = plist_new_dict();
    plist_dict_set_item(unknown, "serial", plist_new_uint(41));
    plist_dict_set_item(unknown, "request", plist_new_string("reboot"));
    plist_dict_set_item(unknown, "tunnelName", plist_new_string("office"));
    raw.sendFrame(plistBytes(unknown));
    answer = raw.answer();
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->serial, 41);
    expectError(answer->error, "NETunnelErrorDomain", NETunnelErrorInvalidRequest);

    // A length beyond the limit cannot be skipped: an error, then the end.
    raw.sendFrame({}, kNEControlMaxFrameLength + 1);
    answer = raw.answer();
    ASSERT_TRUE(answer);
    expectError(answer->error, "NETunnelErrorDomain", NETunnelErrorInvalidRequest);
    EXPECT_FALSE(raw.answer()) << "the connection stayed open";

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
  const Case cases[] = {
      {"another user", kNobody, {}, false},
      {"another user in the group", kTunnelGroup, {}, true},
      {"another user with the group as a supplementary one", kNobody, {kTunnelGroup}, true},
  };
  SocketFolder folder;
  inNamespaceChild([&] {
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
    EXPECT_EQ(status.st_mode & 07777, 0660u);
    EXPECT_EQ(status.st_gid, kTunnelGroup);
    // Open the file to everybody, so the credentials check alone decides.
    ASSERT_EQ(chmod(folder.socketPath().c_str(), 0666), 0);

    for (std::size_t i = 0; i < clients.size(); ++i) {
      SCOPED_TRACE(cases[i].name);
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
  auto refused = NEFrameworkService::start(unknownClass);
  ASSERT_FALSE(refused);
  EXPECT_THAT(refused.error().message(), HasSubstr("NoSuchProvider"));

  // A stale socket file of an earlier run is replaced; a live service is not.
  {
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
  EXPECT_EQ(second.error().error, EADDRINUSE);
  first.value().reset();
  EXPECT_FALSE(std::filesystem::exists(config.socketPath)) << "the socket file outlived the service";

  // Any other file at the path is left alone.
  { std::FILE* file = std::fopen(config.socketPath.c_str(), "w"); ASSERT_TRUE(file); std::fclose(file); }
  auto blocked = NEFrameworkService::start(config);
  ASSERT_FALSE(blocked);
  EXPECT_TRUE(std::filesystem::is_regular_file(config.socketPath));
  });
}

}  // namespace
