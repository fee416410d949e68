#include "MainAppPeerCheck.h"

#include <sys/stat.h>

#include <string>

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

// Whether code mapped from `file` may run in the main application: the
// verified executable itself, or a library that only root can change (owned
// by root, writable by neither group nor others). A file with no links left
// (deleted, or a memfd) is never one.
bool mayRunCodeFrom(const struct stat& file, const struct stat& verifiedExecutable) {
  if (file.st_nlink == 0) return false;
  if (file.st_dev == verifiedExecutable.st_dev && file.st_ino == verifiedExecutable.st_ino) return true;
  return file.st_uid == 0 && (file.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

// Library validation: every file the process runs code from passes
// mayRunCodeFrom. Anonymous executable memory and the kernel's own
// mappings ([vdso]) are no file.
PeerCheckResult checkMappedCode(const PinnedProcess& process, const struct stat& verifiedExecutable) {
  auto mappings = process.executableMappings();
  if (!mappings) return refusal("cannot read the code mappings: " + mappings.error().message());
  for (const ExecutableMapping& mapping : mappings.value()) {
    if (mapping.file && !mayRunCodeFrom(*mapping.file, verifiedExecutable)) {
      return refusal("runs code from " + mapping.name +
                     ", which is neither its executable nor a library only root can change");
    }
  }
  return Ok{};
}

}  // namespace

PeerCheckResult checkMainAppPeer(int32_t pid, int connectedHandoverSocket) {
  // Pin the process first, so the identifier cannot come to name another
  // process while it is examined; every look below is confirmed by the
  // last one, that the pinned process still runs.
  auto process = PinnedProcess::pin(pid);
  if (!process) return refusal("no process " + std::to_string(pid));

  // In a user namespace of its own a process can point its executable link
  // at any file (prctl PR_SET_MM_MAP).
  auto sameNamespace = process->inCallersUserNamespace();
  if (!sameNamespace) return refusal("cannot read its user namespace: " + sameNamespace.error().message());
  if (!sameNamespace.value()) return refusal("it lives in another user namespace");

  // Verify the bytes of the file the process runs, not whatever its path
  // names by now.
  auto executable = process->openExecutable();
  if (!executable) return refusal("no executable: " + executable.error().message());
  struct stat verifiedExecutable {};
  if (::fstat(executable->get(), &verifiedExecutable) != 0) return refusal("cannot stat its executable");
  if (!signatureSatisfiesRequirement(std::move(executable.value()))) {
    return refusal("the executable's signature does not satisfy the code requirement");
  }

  // The code that runs must be the code that was verified: no debugger
  // steering it, no library slipped in beside it.
  auto tracer = process->tracer();
  if (!tracer) return refusal("cannot read its tracer: " + tracer.error().message());
  if (tracer.value() != 0) return refusal("it is traced by process " + std::to_string(tracer.value()));
  if (auto code = checkMappedCode(process.value(), verifiedExecutable); !code) return code;

  if (connectedHandoverSocket >= 0) {
    if (auto sole = checkSoleHolder(process.value(), connectedHandoverSocket); !sole) return sole;
  }
  if (!process->isRunning()) return refusal("process " + std::to_string(pid) + " exited during the check");
  return Ok{};
}
