// The tunnel framework's own error domain and codes. Errors of a provider
// (any domain) travel to the client unchanged; these are the framework's.
#pragma once

#include <cstdint>
#include <string_view>

#include "foundation/NSError.h"
#include "foundation/NSString.h"

// "NETunnelErrorDomain"
extern const Ref<NSString>& NETunnelErrorDomain;

enum NETunnelErrorCode : int64_t {
  // The network settings hold a value the framework cannot apply.
  NETunnelErrorInvalidSettings = 1,
  // Creating or configuring the interface failed; the message has the errno text.
  NETunnelErrorConfigurationFailed = 2,
  // The tunnel was stopped or cancelled, or the provider runs outside the framework.
  NETunnelErrorNotRunning = 3,
  // A control request could not be read.
  NETunnelErrorInvalidRequest = 4,
  // The client's credentials do not allow it to use the framework, or to
  // do this to this tunnel or for this process.
  NETunnelErrorNotPermitted = 5,
  // A stop or message named a tunnel that is not running.
  NETunnelErrorNoSuchTunnel = 6,
  // No provider class is registered under the configured name.
  NETunnelErrorNoProvider = 7,
  // Client side: the control connection failed or was closed.
  NETunnelErrorConnectionFailed = 8,
  // Client side: no answer within the time the caller allowed.
  NETunnelErrorTimedOut = 9,
  // Another tunnel runs (or the tunnel is stopping): the helper runs one at a time.
  NETunnelErrorBusy = 10,
  // The framework has too few free file descriptors to start a tunnel.
  NETunnelErrorOutOfDescriptors = 11,
  // The provider let go of a completion handler without calling it.
  NETunnelErrorNotCompleted = 12,
};

// An error of the framework's domain whose only user information is the
// message under NSLocalizedDescriptionKey.
Ref<NSError> NETunnelError(NETunnelErrorCode code, std::string_view utf8Message);
