// The packet-tunnel provider: the class a tunnel extension subclasses. The
// framework creates one provider per tunnel (see NEProviderRegistry.h for
// how a class makes itself known) and calls its operations on a thread of
// its own, one operation at a time; completion handlers may be called from
// any thread, and each at most once (later calls are ignored). A handler
// that the provider lets go of without calling it is completed by the
// framework (with an NETunnelErrorNotCompleted error where it takes one).
//
//   class MyProvider : public NEPacketTunnelProvider {
//     void startTunnelWithOptions(RefPtr<NSDictionary> options, ErrorHandler done) override {
//       setTunnelNetworkSettings(settings, [done](RefPtr<NSError> error) { done(error); });
//     }
//     ...
//   };
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "foundation/NSData.h"
#include "foundation/NSDictionary.h"
#include "foundation/NSError.h"
#include "netext/NEPacketTunnelNetworkSettings.h"
#include "netext/NEProvider.h"
#include "netext/NEProviderHost.h"

// Why the framework stops a tunnel.
enum NEProviderStopReason : int32_t {
  NEProviderStopReasonNone = 0,
  // A client asked for the stop.
  NEProviderStopReasonUserInitiated = 1,
};

class NEPacketTunnelProvider : public NEProvider {
  NS_OBJECT_CLASS(NEPacketTunnelProvider, NEProvider)

 public:
  using ErrorHandler = std::function<void(RefPtr<NSError>)>;
  using DataHandler = std::function<void(RefPtr<NSData>)>;

  explicit NEPacketTunnelProvider(CreateKey key) : NEProvider(key) {}

  // Operations the framework calls.

  // A client started the tunnel with these options (null when it sent
  // none). Call the handler with null once the tunnel is up, or with the
  // reason it could not start; the framework tears the tunnel down then.
  virtual void startTunnelWithOptions(RefPtr<NSDictionary> options, ErrorHandler completionHandler) = 0;
  // A client stopped the tunnel; the framework tears it down once the
  // handler has been called.
  virtual void stopTunnelWithReason(NEProviderStopReason reason, std::function<void()> completionHandler) = 0;
  // A message from a client; the handler takes the answer (null for an
  // empty one). A handler kept and never called leaves the client without
  // an answer; one let go of answers it with NETunnelErrorNotCompleted. By
  // default the answer is null.
  virtual void handleAppMessage(RefPtr<NSData> messageData, DataHandler completionHandler);

  // Operations the provider calls.

  // Creates the tunnel's interface and configures it as the settings say,
  // then calls the handler once, on a framework thread: null on success, or
  // an NETunnelErrorDomain error (invalid settings, a failed configuration
  // with the system's reason, a tunnel no longer running). The interface's
  // descriptor stays open in this process while the tunnel runs, and is
  // its lowest-numbered TUN descriptor when the handler runs. An interface
  // made by an earlier call is replaced: the new one takes over its
  // descriptor number and the old one is deleted (null settings only delete
  // it). Outside the framework the handler is called at once with
  // NETunnelErrorNotRunning.
  void setTunnelNetworkSettings(RefPtr<NEPacketTunnelNetworkSettings> settings, ErrorHandler completionHandler);
  // Ends the tunnel from the provider's side: the framework deletes the
  // interface and closes its descriptor, lets go of the provider and tells
  // the clients that started the tunnel, with this error (null for none).
  void cancelTunnelWithError(RefPtr<NSError> error);

  // For the framework: the host this provider reaches it through, given
  // right after the provider is made. The provider holds it weakly: the
  // framework owns the tunnel, and the tunnel its provider.
  void attachHost(const std::shared_ptr<NEProviderHost>& host);

 private:
  std::shared_ptr<NEProviderHost> host() const;

  // Set once, before the framework's first call to the provider (queueing
  // that call orders the two), and only read afterwards: no lock.
  std::weak_ptr<NEProviderHost> host_;
};
