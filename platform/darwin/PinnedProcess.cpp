/*
 * Pins a process with a pidfd and answers questions about it. Each query first reads /proc through
 * the ProcessIntegrity functions, then checks the pidfd, and returns the answer only if the
 * process was still running after the read. A failed read is returned as it is, without that
 * check.
 */
#include "darwin/PinnedProcess.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <string>


Result<PinnedProcess> PinnedProcess::pin(pid_t pid) {
  // Identifiers of 0 and below are refused with ESRCH before any system call is made.
  if (pid <= 0) return ErrnoError{ESRCH, "pidfd_open " + std::to_string(pid)};
  int fd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  if (fd < 0) return ErrnoError::fromErrno("pidfd_open " + std::to_string(pid));
  return PinnedProcess(pid, UniqueFd(fd));
}

bool PinnedProcess::isRunning() const {
  // A pidfd becomes readable once its process has exited.
  pollfd entry{pidfd_.get(), POLLIN, 0};
  int ready;
  do {
    // A zero timeout never waits, an interrupted poll is retried, and any other poll failure
    // counts as not running.
    ready = ::poll(&entry, 1, 0);
  } while (ready < 0 && errno == EINTR);
  return ready == 0;
}

Status PinnedProcess::confirmRunning(const char* what) const {
  if (isRunning()) return Ok{};
  return ErrnoError{ESRCH, std::string(what) + " of process " + std::to_string(pid_)};
}

Result<UniqueFd> PinnedProcess::openExecutable() const {
  const std::string path = "/proc/" + std::to_string(pid_) + "/exe";
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) {
    // /proc/PID/exe of a process that has exited is gone or unreadable.
    int error = isRunning() ? errno : ESRCH;
    return ErrnoError{error, "open " + path};
  }
  // The check comes after the open, so a returned descriptor was opened while this process still
  // held the identifier.
  if (auto running = confirmRunning("open executable"); !running) return running.error();
  return fd;
}

Result<bool> PinnedProcess::inCallersUserNamespace() const {
  auto shares = sharesCallersUserNamespace(pid_);
  if (!shares) return shares;
  if (auto running = confirmRunning("read the user namespace"); !running) return running.error();
  return shares;
}

Result<pid_t> PinnedProcess::tracer() const {
  auto tracer = tracerOf(pid_);
  if (!tracer) return tracer;
  if (auto running = confirmRunning("read the tracer"); !running) return running.error();
  return tracer;
}

Result<std::vector<ExecutableMapping>> PinnedProcess::executableMappings() const {
  auto mappings = executableMappingsOf(pid_);
  if (!mappings) return mappings;
  if (auto running = confirmRunning("read the mappings"); !running) return running.error();
  return mappings;
}
