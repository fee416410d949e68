// The settings-completion road of a start: find the utun descriptor, check
// the main application and hand the descriptor over.
#include <sys/socket.h>
#include <sys/un.h>

#include <cerrno>
#include <cstring>

#include "DescriptorHandover.h"
#include "ExtensionError.h"
#include "MainAppPeerCheck.h"
#include "PacketTunnelProvider.h"
#include "base/UniqueFd.h"
#include "kit/LXLogger.h"

namespace {

// The message of a failed peer check.
constexpr char kPeerCheckFailed[] = "Main app signature check failed";

}  // namespace

UniqueFd PacketTunnelProvider::findUtunFileDescriptor() const { return findUtunDescriptor(); }

void PacketTunnelProvider::handleTunnelSettingsApplied(RefPtr<NSError> error, const ErrorHandler& completionHandler,
                                                       int32_t pid) {
  LX_log(this, "setTunnelNetworkSettings completed, error: %@", error);
  if (error) {
    completionHandler(error);
    return;
  }

  const UniqueFd utunDescriptor = findUtunFileDescriptor();
  if (!utunDescriptor) {
    completionHandler(extensionError("Invalid utun device."));
    return;
  }

  // Closed once the start is completed, whatever the road: nothing reads it
  // after the send.
  UniqueFd handoverSocket(socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, kHandoverSocketPath, sizeof address.sun_path - 1);
  const bool connected =
      connect(handoverSocket.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
  if (!connected) LX_log(this, "connect() failed: %s", std::strerror(errno));

  if (auto check = checkMainAppPeer(pid, connected ? handoverSocket.get() : -1); !check) {
    LX_log(this, "Main app check refused pid %ld: %s", static_cast<long>(pid), check.error().reason.c_str());
    completionHandler(extensionError(kPeerCheckFailed));
    return;
  }

  if (writeFileDescriptor(handoverSocket.get(), utunDescriptor.get())) {
    completionHandler(nullptr);
  } else {
    completionHandler(extensionError("tranfser failed"));
  }
}
