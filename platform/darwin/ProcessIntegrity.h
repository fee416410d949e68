// What a running process is, beyond its executable: the user namespace it
// lives in, whether a debugger traces it, and the files its code is mapped
// from. Each answer is about whatever process holds the identifier at the
// time of the look: pin the process (PinnedProcess) to know which.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

#include "base/Result.h"

// Whether process `pid` lives in the caller's user namespace (the same
// /proc/PID/ns/user). ESRCH when there is no such process.
Result<bool> sharesCallersUserNamespace(pid_t pid);

// The process that traces one of `pid`'s threads (their TracerPid), or 0
// when none is traced. ESRCH when there is no such process.
Result<pid_t> tracerOf(pid_t pid);

// One executable mapping of a process's memory (a line of /proc/PID/maps
// with the x permission).
struct ExecutableMapping {
  std::string name;                // the path or label maps shows ("/usr/lib/libc.so.6", "[vdso]"); "" for anonymous memory
  std::optional<struct stat> file;  // the mapped file itself (through /proc/PID/map_files), for a file mapping
};

// Every executable mapping of process `pid`. A file mapping's `file` is the
// file actually mapped, whatever its path names by now; a deleted file, and
// a memfd, have no links left (st_nlink 0). ESRCH when there is no such
// process; EACCES/EPERM when the caller may not look (map_files needs
// CAP_SYS_ADMIN).
Result<std::vector<ExecutableMapping>> executableMappingsOf(pid_t pid);
