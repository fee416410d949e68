#include "MainAppPeerCheck.h"

#include <sys/stat.h>

#include <algorithm>
#include <vector>

#include "MainAppRequirement.h"
#include "darwin/PinnedProcess.h"
#include "darwin/UnixPeer.h"
#include "security/Security.h"

const char* mainAppCodeRequirement() { return TARVO_MAIN_APP_REQUIREMENT; }

namespace {

PeerCheckRefusal refusal(std::string reason) { return PeerCheckRefusal{std::move(reason)}; }

bool signatureSatisfiesRequirement(UniqueFd executable) {
  SecStaticCodeRef code;
  if (SecStaticCodeCreateWithFileDescriptor(std::move(executable), kSecCSDefaultFlags, &code) != errSecSuccess) {
    return false;
  }
  SecRequirementRef requirement;
  if (SecRequirementCreateWithString(mainAppCodeRequirement(), kSecCSDefaultFlags, &requirement) != errSecSuccess) {
    return false;
  }
  return SecStaticCodeCheckValidity(code.get(), kSecCSDoNotValidateResources, requirement.get()) == errSecSuccess;
}

// The descriptor must reach the verified process and no other: the socket
// at the other end of the handover socket is held by that process alone.
PeerCheckResult checkSoleHolder(const PinnedProcess& process, int connectedHandoverSocket) {
  auto peer = unixPeerSocketInode(connectedHandoverSocket);
  if (!peer) return refusal("no receiving socket: " + peer.error().message());
  auto holders = socketHolders(peer.value());
  if (!holders) return refusal("cannot tell who holds the receiving socket: " + holders.error().message());
  for (pid_t holder : holders.value()) {
    if (holder != process.pid()) return refusal("the receiving socket is also held by process " + std::to_string(holder));
  }
  if (holders.value().empty()) return refusal("the receiving socket is not held by the main app");
  return Ok{};
}

}  // namespace

PeerCheckResult checkMainAppPeer(int32_t pid, int connectedHandoverSocket) {
  // Pin the process first, so the identifier cannot come to name another
  // process while it is examined; every look below is confirmed by the
  // last one, that the pinned process still runs.
  auto process = PinnedProcess::pin(pid);
  if (!process) return refusal("no process " + std::to_string(pid));

  // Verify the bytes of the file the process runs, not whatever its path
  // names by now.
  auto executable = process->openExecutable();
  if (!executable) return refusal("no executable: " + executable.error().message());
  if (!signatureSatisfiesRequirement(std::move(executable.value()))) {
    return refusal("the executable's signature does not satisfy the code requirement");
  }

  if (connectedHandoverSocket >= 0) {
    if (auto sole = checkSoleHolder(process.value(), connectedHandoverSocket); !sole) return sole;
  }
  if (!process->isRunning()) return refusal("process " + std::to_string(pid) + " exited during the check");
  return Ok{};
}
