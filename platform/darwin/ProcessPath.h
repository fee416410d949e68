// The executable of a process, by process identifier.
#pragma once

#include <sys/types.h>

#include <cstdint>

// The size of a buffer that holds any path proc_pidpath gives.
inline constexpr uint32_t kProcPidPathMaxSize = 4096;

// Writes the absolute path of the executable that process `pid` runs into
// `buffer` (UTF-8, terminated by a zero byte) and returns its length without
// the terminator. Returns 0 with errno set when there is no such process
// (ESRCH), the path cannot be read, or it does not fit with its terminator
// in `bufferSize` bytes (ENAMETOOLONG). The path is what /proc/PID/exe names;
// an executable deleted since it was started keeps the kernel's
// " (deleted)" suffix.
int proc_pidpath(int pid, void* buffer, uint32_t bufferSize);
