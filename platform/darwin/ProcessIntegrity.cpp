#include "darwin/ProcessIntegrity.h"

#include <dirent.h>
#include <fcntl.h>

#include <fstream>
#include <memory>
#include <sstream>

#include "base/UniqueFd.h"

namespace {

std::string procFolder(pid_t pid) { return "/proc/" + std::to_string(pid); }

// An errno for a /proc look that failed: a process that is gone reads as
// ESRCH.
ErrnoError procError(const std::string& what) {
  const int error = errno == ENOENT ? ESRCH : errno;
  return ErrnoError{error, what};
}

struct DirClose {
  void operator()(DIR* dir) const { ::closedir(dir); }
};

// The value of the "TracerPid:" line of a status file; nothing when the
// file cannot be read.
std::optional<pid_t> tracerPidIn(const std::string& statusPath) {
  std::ifstream status(statusPath);
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("TracerPid:", 0) == 0) return static_cast<pid_t>(std::stol(line.substr(10)));
  }
  return std::nullopt;
}

}  // namespace

Result<bool> sharesCallersUserNamespace(pid_t pid) {
  if (pid <= 0) return ErrnoError{ESRCH, "user namespace of process " + std::to_string(pid)};
  struct stat theirs {}, ours {};
  const std::string path = procFolder(pid) + "/ns/user";
  if (::stat(path.c_str(), &theirs) != 0) return procError("stat " + path);
  if (::stat("/proc/self/ns/user", &ours) != 0) return ErrnoError::fromErrno("stat /proc/self/ns/user");
  return theirs.st_dev == ours.st_dev && theirs.st_ino == ours.st_ino;
}

Result<pid_t> tracerOf(pid_t pid) {
  if (pid <= 0) return ErrnoError{ESRCH, "threads of process " + std::to_string(pid)};
  // A tracer attaches to one thread; each thread says whether it is traced.
  const std::string tasks = procFolder(pid) + "/task";
  std::unique_ptr<DIR, DirClose> dir(::opendir(tasks.c_str()));
  if (!dir) return procError("open " + tasks);
  bool readAny = false;
  while (const dirent* entry = ::readdir(dir.get())) {
    if (entry->d_name[0] == '.') continue;
    // A thread that ended since the folder was read is simply gone.
    auto tracer = tracerPidIn(tasks + "/" + entry->d_name + "/status");
    if (!tracer) continue;
    readAny = true;
    if (*tracer != 0) return *tracer;
  }
  if (!readAny) return ErrnoError{ESRCH, "status of the threads of process " + std::to_string(pid)};
  return pid_t{0};
}

Result<std::vector<ExecutableMapping>> executableMappingsOf(pid_t pid) {
  if (pid <= 0) return ErrnoError{ESRCH, "mappings of process " + std::to_string(pid)};
  const std::string mapsPath = procFolder(pid) + "/maps";
  std::ifstream maps(mapsPath);
  if (!maps) return procError("open " + mapsPath);

  std::vector<ExecutableMapping> mappings;
  // "START-END PERMS OFFSET DEV INODE   NAME", NAME optional and possibly
  // holding blanks.
  for (std::string line; std::getline(maps, line);) {
    std::istringstream fields(line);
    std::string range, permissions, offset, device;
    unsigned long inode = 0;
    if (!(fields >> range >> permissions >> offset >> device >> inode)) {
      return ErrnoError{EPROTO, "a line of " + mapsPath};
    }
    if (permissions.size() < 3 || permissions[2] != 'x') continue;
    std::string name;
    std::getline(fields >> std::ws, name);

    ExecutableMapping mapping{name, std::nullopt};
    if (inode != 0) {
      const std::string mapped = procFolder(pid) + "/map_files/" + range;
      struct stat file {};
      if (::stat(mapped.c_str(), &file) != 0) return procError("stat " + mapped);
      mapping.file = file;
    }
    mappings.push_back(std::move(mapping));
  }
  if (maps.bad()) return procError("read " + mapsPath);
  return mappings;
}
