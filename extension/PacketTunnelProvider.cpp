#include "PacketTunnelProvider.h"

#include <cstdlib>

#include "ExtensionError.h"
#include "foundation/NSBundle.h"
#include "foundation/NSData.h"
#include "foundation/NSNumber.h"
#include "kit/LXLogger.h"
#include "kit/LXUtilities.h"
#include "netext/NEPacketTunnelNetworkSettings.h"
#include "netext/NEProviderRegistry.h"

namespace {

// Registers the class with the tunnel framework and runs its load hook
// while the program loads, before main.
const NEProviderRegistrar kRegistrar = NEProviderRegistrar::forClass<PacketTunnelProvider>(&PacketTunnelProvider::load);

// The platform's integer reading of "pid": a number gives its value, a
// string the decimal number at its start, anything else (or nothing) 0.
int32_t mainAppProcessIdentifier(const RefPtr<NSDictionary>& options) {
  return options ? NSIntValueOf(options->objectForKey("pid")) : 0;
}

// The "tunnel" option when it is data; anything else decodes as nothing.
RefPtr<NSData> tunnelSettingsData(const RefPtr<NSDictionary>& options) {
  return options ? options->objectForKeyOfClass<NSData>("tunnel") : nullptr;
}

// Runs a forwarding command through the shell; its result is ignored.
void runForwardingCommand(const char* command) {
  [[maybe_unused]] const int status = std::system(command);
}

// The main application's exit ends the tunnel, while the provider exists.
void handleMainAppExit(const WeakPtr<PacketTunnelProvider>& weakProvider) {
  RefPtr<PacketTunnelProvider> provider = weakProvider.lock();
  if (!provider) return;
  provider->cancelTunnelWithError(extensionError("Main app did quit"));
}

}  // namespace

Ref<PacketTunnelProvider> PacketTunnelProvider::create() { return makeRef<PacketTunnelProvider>(CreateKey()); }

// Lets go of the watch without cancelling it. A process-exit source whose
// last owner lets go of it goes away as a cancelled one would: the main
// application's exit is not reported any more.
PacketTunnelProvider::~PacketTunnelProvider() = default;

void PacketTunnelProvider::load() {
  LXLoggerSetLogFilePath(*"/tmp/TarvoSystemExtension.log"_ns);
  LXLoggerInstallUncaughtExceptionHandler();
}

void PacketTunnelProvider::startTunnelWithOptions(RefPtr<NSDictionary> options, ErrorHandler completionHandler) {
  const int32_t pid = mainAppProcessIdentifier(options);
  LX_log(this, "SEXT version: %@", NSBundle::mainBundle()->infoDictionary()->objectForKey("CFBundleVersion"));
  LX_log(this, "startTunnelWithOptions, main app pid: %ld", static_cast<long>(pid));
  if (pid == 0) {
    completionHandler(extensionError("Must be started by the main app"));
    return;
  }

  RefPtr<NEPacketTunnelNetworkSettings> settings =
      LX_deserializationWithData<NEPacketTunnelNetworkSettings>(tunnelSettingsData(options));
  if (!settings) {
    completionHandler(extensionError("Invalid tunnel settings"));
    return;
  }

  // The handle is the identifier widened with its sign, as a negative one
  // would be.
  _processTerminatedSource = dispatch_source_create(DISPATCH_SOURCE_TYPE_PROC, static_cast<uintptr_t>(intptr_t{pid}),
                                                    DISPATCH_PROC_EXIT, dispatch_get_main_queue());
  WeakPtr<PacketTunnelProvider> weakSelf = std::static_pointer_cast<PacketTunnelProvider>(shared_from_this());
  dispatch_source_set_event_handler(_processTerminatedSource, [weakSelf] { handleMainAppExit(weakSelf); });
  dispatch_resume(_processTerminatedSource);

  runForwardingCommand("sysctl -w net.ipv4.ip_forward=1");
  runForwardingCommand("sysctl -w net.ipv6.conf.all.forwarding=1");

  auto self = Ref<PacketTunnelProvider>::adopt(std::static_pointer_cast<PacketTunnelProvider>(shared_from_this()));
  setTunnelNetworkSettings(settings, [self, completionHandler, pid](RefPtr<NSError> error) {
    self->handleTunnelSettingsApplied(std::move(error), completionHandler, pid);
  });
}

void PacketTunnelProvider::stopTunnelWithReason(NEProviderStopReason reason, std::function<void()> completionHandler) {
  LX_log(this, "stopTunnelWithReason: %d", static_cast<int>(reason));
  completionHandler();
}

// A message from the main application gets no answer from the provider;
// the framework answers the client that the handler was let go of.
void PacketTunnelProvider::handleAppMessage(RefPtr<NSData>, DataHandler) {}

void PacketTunnelProvider::sleepWithCompletionHandler(std::function<void()> completionHandler) { completionHandler(); }

void PacketTunnelProvider::wake() {}
