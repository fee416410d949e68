// A process held by a pidfd, so that its identifier cannot come to name
// another process while it is being examined.
//
// A process identifier alone is a race: the process can end and its number
// be reused between two looks at /proc/PID. A pidfd keeps naming the one
// process it was opened for, and tells whether that process still runs; a
// look at /proc/PID made while the pinned process still runs, and checked
// afterwards, saw that process.
//
//   auto process = PinnedProcess::pin(pid);
//   auto exe = process->openExecutable();   // the file the process runs
//   ... verify exe ...
//   if (!process->isRunning()) fail;        // it was this process's file
#pragma once

#include <sys/types.h>

#include <vector>

#include "base/Result.h"
#include "base/UniqueFd.h"
#include "darwin/ProcessIntegrity.h"

class PinnedProcess {
 public:
  // Pins the process: ESRCH when there is none with this identifier
  // (identifiers of 0 and below included).
  static Result<PinnedProcess> pin(pid_t pid);

  pid_t pid() const { return pid_; }
  int pidfd() const { return pidfd_.get(); }

  // True while the pinned process has not exited (a zombie has exited).
  bool isRunning() const;

  // Opens, read-only and close-on-exec, the executable file that the pinned
  // process runs (/proc/PID/exe). Fails with ESRCH when the process has
  // exited before the open was confirmed, so the file is its own.
  Result<UniqueFd> openExecutable() const;

  // What platform/darwin/ProcessIntegrity.h tells of the pinned process:
  // whether it lives in the caller's user namespace, who traces it (0:
  // nobody), its executable mappings. Each fails with ESRCH when the
  // process exited before the answer was confirmed, so it is its own.
  Result<bool> inCallersUserNamespace() const;
  Result<pid_t> tracer() const;
  Result<std::vector<ExecutableMapping>> executableMappings() const;

 private:
  PinnedProcess(pid_t pid, UniqueFd pidfd) : pid_(pid), pidfd_(std::move(pidfd)) {}
  Status confirmRunning(const char* what) const;

  pid_t pid_;
  UniqueFd pidfd_;
};
