// The packet-tunnel provider: the extension's one provider class.
//
// A start checks the main application's options ("pid" and "tunnel"),
// watches the main application's process, switches packet forwarding on and
// has the tunnel's settings applied; once they are, the descriptor handover
// (DescriptorHandover.h) gives the main application the utun descriptor. The
// tunnel ends when the main application exits.
#pragma once

#include <cstdint>
#include <functional>

#include "base/UniqueFd.h"
#include "dispatch/dispatch.h"
#include "foundation/NSDictionary.h"
#include "foundation/NSError.h"
#include "netext/NEPacketTunnelProvider.h"

class PacketTunnelProvider final : public NEPacketTunnelProvider {
  NS_OBJECT_CLASS(PacketTunnelProvider, NEPacketTunnelProvider)

 public:
  explicit PacketTunnelProvider(CreateKey key) : NEPacketTunnelProvider(key) {}
  ~PacketTunnelProvider() override;

  static Ref<PacketTunnelProvider> create();

  // Runs once, before main: points the logger at the extension's log file
  // and installs the uncaught-exception handler.
  static void load();

  void startTunnelWithOptions(RefPtr<NSDictionary> options, ErrorHandler completionHandler) override;
  void stopTunnelWithReason(NEProviderStopReason reason, std::function<void()> completionHandler) override;
  void handleAppMessage(RefPtr<NSData> messageData, DataHandler completionHandler) override;
  void sleepWithCompletionHandler(std::function<void()> completionHandler) override;
  void wake() override;

 private:
  // The settings have been applied (or failed to be): hand the descriptor
  // over and complete the start. Calls completionHandler exactly once.
  void handleTunnelSettingsApplied(RefPtr<NSError> error, const ErrorHandler& completionHandler, int32_t pid);
  // The lowest descriptor 0..1024 that is a utun kernel-control socket,
  // pinned by a duplicate taken at once; invalid when there is none.
  UniqueFd findUtunFileDescriptor() const;

  // The watch on the main application's process; replaced by every start
  // that passes the option checks, never cancelled. A watch let go of goes
  // away as a cancelled one would, so only the latest start's watch reports.
  dispatch_source_t _processTerminatedSource;
};
