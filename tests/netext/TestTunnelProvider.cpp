/*
 * Builds a packet tunnel provider whose behaviour the tests choose through start options and app
 * messages, and registers it with the framework's provider registry. Starting checks the options
 * in a fixed order, turns archived or deliberately broken settings into a
 * `setTunnelNetworkSettings` call, and notes which TUN device is open when that call completes.
 * Sleep and wake share one pending sleep handler, which wake, the "complete sleep" message or a
 * later sleep consumes. `openTunDeviceName` finds the interface by looking through this process's
 * open descriptors.
 */
#include "TestTunnelProvider.h"

#include <fcntl.h>
#include <linux/if_tun.h>
#include <net/if.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <atomic>

#include "foundation/NSCoding.h"
#include "foundation/NSNumber.h"
#include "netext/NEPacketTunnelProvider.h"
#include "netext/NEProviderRegistry.h"

namespace {

// Shared by every provider in the process; each constructor pre-increments it, so the first
// provider made is 1 and the second is 2.
std::atomic<int> instancesMade = 0;

Ref<NSError> testError(int64_t code, std::string_view message) {
  return NSError::errorWithMessage(NSString::fromUTF8Lossy(kTestErrorDomain), code, message);
}

class TestTunnelProvider final : public NEPacketTunnelProvider {
  NS_OBJECT_CLASS(TestTunnelProvider, NEPacketTunnelProvider)

 public:
  explicit TestTunnelProvider(CreateKey key) : NEPacketTunnelProvider(key), instance_(++instancesMade) {}
  static Ref<TestTunnelProvider> create() { return makeRef<TestTunnelProvider>(CreateKey()); }

  void startTunnelWithOptions(RefPtr<NSDictionary> options, ErrorHandler completionHandler) override {
    // Counted before any check, so starts that fail are counted too.
    ++starts_;
    // The options are checked in this order, and each failure completes the start at once: no
    // options gives code 1, "fail" gives code 7, and missing or unreadable settings give code 2.
    if (!options) return completionHandler(testError(1, "no options"));
    if (auto reason = options->objectForKeyOfClass<NSString>("fail")) {
      return completionHandler(testError(7, reason->UTF8String()));
    }
    // Read on every start, so a later start without "dropStop" calls the stop handler again.
    dropStop_ = options->objectForKey("dropStop") != nullptr;
    RefPtr<NEPacketTunnelNetworkSettings> settings;
    // "invalidSettings" wins over "tunnel" when both are given.
    if (options->objectForKey("invalidSettings")) {
      settings = NEPacketTunnelNetworkSettings::create("192.0.2.1"_ns);
      settings->setIPv4Settings(NEIPv4Settings::create(NSArray::create({"10.7.0.300"_ns}),
                                                       NSArray::create({"255.255.255.0"_ns})));
    } else if (auto archived = options->objectForKeyOfClass<NSData>("tunnel")) {
      // An archive that does not unarchive to these settings leaves `settings` null, which ends
      // the start with code 2.
      settings = NSKeyedUnarchiver::unarchivedObjectOfClass<NEPacketTunnelNetworkSettings>(*archived, nullptr);
    }
    if (!settings) return completionHandler(testError(2, "no settings"));
    // The lambdas hold this strong reference so the provider outlives its own call until the
    // settings completion has run.
    auto self = Ref<TestTunnelProvider>::adopt(std::static_pointer_cast<TestTunnelProvider>(shared_from_this()));
    auto apply = [self, settings, completionHandler] {
      self->setTunnelNetworkSettings(settings, [self, completionHandler](RefPtr<NSError> error) {
        // Where a provider looks for its interface: as its settings are applied.
        self->foundOnCompletion_ = openTunDeviceName();
        completionHandler(std::move(error));
      });
    };
    // "clearFirst": the settings are removed (nil) before the new ones are set.
    if (!options->objectForKey("clearFirst")) return apply();
    // If clearing the settings fails, the start completes with that error and the new settings are
    // never applied.
    setTunnelNetworkSettings(nullptr, [apply, completionHandler](RefPtr<NSError> error) {
      if (error) return completionHandler(std::move(error));
      apply();
    });
  }

  void stopTunnelWithReason(NEProviderStopReason /*reason*/, std::function<void()> completionHandler) override {
    // With "dropStop" the handler is destroyed without being called.
    if (!dropStop_) completionHandler();
  }

  void sleepWithCompletionHandler(std::function<void()> completionHandler) override {
    ++sleeps_;
    // Only one handler is kept: a second sleep before a wake drops the first handler without
    // calling it.
    pendingSleep_ = std::move(completionHandler);
  }

  void wake() override {
    ++wakes_;
    // `std::exchange` empties the slot, so a handler runs at most once, whether wake or "complete
    // sleep" gets to it first.
    if (auto sleep = std::exchange(pendingSleep_, nullptr)) sleep();
  }

  void handleAppMessage(RefPtr<NSData> messageData, DataHandler completionHandler) override {
    const std::string_view message = messageData ? messageData->stringView() : std::string_view();
    if (message == "starts") return completionHandler(NSData::create(std::to_string(starts_.load())));
    if (message == "instance") return completionHandler(NSData::create(std::to_string(instance_)));
    if (message == "interface") return completionHandler(NSData::create(openTunDeviceName()));
    if (message == "found") return completionHandler(NSData::create(foundOnCompletion_));
    // For example, after two sleeps and one wake the answer is "2 1".
    if (message == "sleeps") {
      return completionHandler(NSData::create(std::to_string(sleeps_) + " " + std::to_string(wakes_)));
    }
    if (message == "complete sleep") {
      // The answer is "done" even when no sleep is pending.
      if (auto sleep = std::exchange(pendingSleep_, nullptr)) sleep();
      return completionHandler(NSData::create(std::string_view("done")));
    }
    // "cancel" and any message not matched above never call their completion handler.
    if (message == "cancel") cancelTunnelWithError(testError(9, "cancelled by the test provider"));
  }

 private:
  const int instance_;
  std::atomic<int> starts_ = 0;
  // Touched on the framework's provider queue only.
  bool dropStop_ = false;
  int sleeps_ = 0;
  int wakes_ = 0;
  std::string foundOnCompletion_;  // the TUN device found when the last settings were applied
  std::function<void()> pendingSleep_;
};

// A namespace-scope constant, so the class is registered during static initialization, before any
// test runs.
const NEProviderRegistrar kRegistrar = NEProviderRegistrar::forClass<TestTunnelProvider>();

}  // namespace

std::string openTunDeviceName() {
  // Descriptors 0 through 1024 are tried; closed ones fail `fstat` and are skipped, and the first
  // match wins.
  for (int fd = 0; fd <= 1024; ++fd) {
    struct stat status {};
    if (fstat(fd, &status) != 0 || !S_ISCHR(status.st_mode)) continue;
    if (major(status.st_rdev) != 10 || minor(status.st_rdev) != 200) continue;
    ifreq request{};
    // Only a character device with these numbers is asked `TUNGETIFF`, which names the interface
    // attached to the descriptor; a descriptor not attached to an interface fails this ioctl, and
    // the scan goes on.
    if (ioctl(fd, TUNGETIFF, &request) == 0) return request.ifr_name;
  }
  return "";
}
