// The tunnel helper, tarvo-ne, running in private namespaces for a test or a
// benchmark: fresh network and mount namespaces for the calling thread, a
// tmpfs on /tmp and /run (so the log file, the handover socket and the
// control socket are the sandbox's own), lo up, and the helper started with
// its unified log sent to a socket the sandbox reads. The forwarding
// commands the helper runs reach a `sysctl` of the sandbox first in PATH,
// which records each call and then runs the real one; benchmarks may leave
// the real one alone, or make it do nothing.
//
//   enterPrivateNamespaces({paths...});     // once, on the thread that runs the helper
//   HelperSandbox sandbox;                  // starts tarvo-ne
//   ... sandbox.logMessages(), sandbox.forwardingCommands() ...
//
// Plain C++ without test assertions, so benchmarks share it.
#pragma once

#include <fcntl.h>
#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "base/UniqueFd.h"
#include "extension/SandboxProcess.h"

namespace sandbox_paths {
inline constexpr char kLogFile[] = "/tmp/TarvoSystemExtension.log";
inline constexpr char kHandoverSocket[] = "/tmp/TarvoNE.socket";
inline constexpr char kControlSocket[] = "/run/tarvo/ne-control.sock";
inline constexpr char kUnifiedLogSocket[] = "/run/tarvo-test/oslog.sock";
inline constexpr char kToolsFolder[] = "/run/tarvo-test/bin";
inline constexpr char kForwardingRecord[] = "/run/tarvo-test/forwarding-commands";
inline constexpr char kHelperOutput[] = "/run/tarvo-test/tarvo-ne.out";
}  // namespace sandbox_paths

namespace sandbox_detail {

// The entry of /tmp or /run that holds `path` ("/tmp/x" for
// "/tmp/x/build/bin/tarvo-ne"); "" for a path elsewhere.
inline std::string entryOfFreshFolder(const std::string& path) {
  for (std::string_view folder : {"/tmp/", "/run/"}) {
    if (!path.starts_with(folder)) continue;
    const std::size_t end = path.find('/', folder.size());
    const std::string entry = path.substr(0, end);
    return entry.size() > folder.size() ? entry : "";
  }
  return "";
}

// An entry of the outer /tmp or /run, held open across the mount that
// hides it, then bound back at its own path.
struct KeptEntry {
  std::string path;
  UniqueFd handle;  // O_PATH
  bool isFolder = true;
};

}  // namespace sandbox_detail

// Moves the calling thread into new network and mount namespaces: / made
// private, tmpfs on /tmp and /run, lo up. Threads and processes it starts
// afterwards inherit them. The calling program and `keepInSight` (the
// programs and files of the build the caller still needs) stay where they
// are: an entry of /tmp or /run that holds one of them (a checkout under
// /tmp) is bound back over the fresh tmpfs. Throws std::runtime_error on
// failure (needs root).
inline void enterPrivateNamespaces(std::vector<std::string> keepInSight = {}) {
  auto check = [](bool ok, const std::string& what) {
    if (!ok) throw std::runtime_error(what + ": " + std::strerror(errno));
  };
  std::error_code noError;
  keepInSight.push_back(std::filesystem::read_symlink("/proc/self/exe", noError).string());

  check(unshare(CLONE_NEWNET | CLONE_NEWNS) == 0, "unshare (needs root)");
  check(mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0, "make / private");
  std::vector<sandbox_detail::KeptEntry> kept;
  for (const std::string& path : keepInSight) {
    const std::string entry = sandbox_detail::entryOfFreshFolder(path);
    const bool seen = std::any_of(kept.begin(), kept.end(), [&](const auto& k) { return k.path == entry; });
    if (entry.empty() || seen) continue;
    UniqueFd handle(open(entry.c_str(), O_PATH | O_CLOEXEC));
    check(bool(handle), "open " + entry);
    struct stat status{};
    check(fstat(handle.get(), &status) == 0, "stat " + entry);
    kept.push_back({entry, std::move(handle), S_ISDIR(status.st_mode)});
  }
  check(mount("tmpfs", "/tmp", "tmpfs", 0, "mode=1777") == 0, "tmpfs on /tmp");
  check(mount("tmpfs", "/run", "tmpfs", 0, "mode=0755") == 0, "tmpfs on /run");
  for (const auto& entry : kept) {
    if (entry.isFolder) {
      check(mkdir(entry.path.c_str(), 0755) == 0, "mkdir " + entry.path);
    } else {
      check(bool(UniqueFd(open(entry.path.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644))), "create " + entry.path);
    }
    // The descriptor names the hidden entry itself, not the path.
    const std::string hidden = "/proc/self/fd/" + std::to_string(entry.handle.get());
    check(mount(hidden.c_str(), entry.path.c_str(), nullptr, MS_BIND | MS_REC, nullptr) == 0,
          "bind " + entry.path + " back");
  }
  UniqueFd socket(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  ifreq request{};
  std::strcpy(request.ifr_name, "lo");
  check(socket && ioctl(socket.get(), SIOCGIFFLAGS, &request) == 0, "read lo's flags");
  request.ifr_flags = static_cast<short>(request.ifr_flags | IFF_UP);
  check(ioctl(socket.get(), SIOCSIFFLAGS, &request) == 0, "bring lo up");
}

inline std::string readWholeFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline std::vector<std::string> splitLines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// The names of the namespace's interfaces that start with "utun".
inline std::vector<std::string> tunnelInterfaces() {
  std::vector<std::string> names;
  if (struct if_nameindex* all = if_nameindex()) {
    for (struct if_nameindex* entry = all; entry->if_index != 0; ++entry) {
      if (std::string_view(entry->if_name).starts_with("utun")) names.emplace_back(entry->if_name);
    }
    if_freenameindex(all);
  }
  return names;
}

// The MTU of an interface of the namespace; -1 when there is no such one.
inline int interfaceMTU(const std::string& name) {
  UniqueFd socket(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  ifreq request{};
  std::strncpy(request.ifr_name, name.c_str(), IFNAMSIZ - 1);
  if (!socket || ioctl(socket.get(), SIOCGIFMTU, &request) != 0) return -1;
  return request.ifr_mtu;
}

// Waits until no utun interface is left; whether none is.
inline bool waitForNoTunnelInterface(std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!tunnelInterfaces().empty()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

// One line of the helper's log file: "DATE TIME.MICROS" MARK "[MODULE]" MESSAGE.
struct HelperLogLine {
  std::string dateTime;      // "2026-01-31 12:00:00"
  std::string microseconds;  // "000123"
  std::string mark;          // "*" on the main thread, " " elsewhere
  std::string module;
  std::string message;

  // Nothing unless `line` has exactly that form.
  static std::optional<HelperLogLine> parse(const std::string& line) {
    // "dddd-dd-dd dd:dd:dd.dddddd" then " ", the mark and "[".
    constexpr std::string_view stamp = "dddd-dd-dd dd:dd:dd.dddddd";
    if (line.size() < stamp.size() + 3) return std::nullopt;
    for (std::size_t i = 0; i < stamp.size(); ++i) {
      const bool digit = line[i] >= '0' && line[i] <= '9';
      if (stamp[i] == 'd' ? !digit : line[i] != stamp[i]) return std::nullopt;
    }
    const std::size_t mark = stamp.size() + 1;
    if (line[stamp.size()] != ' ' || (line[mark] != '*' && line[mark] != ' ') || line[mark + 1] != '[') {
      return std::nullopt;
    }
    const std::size_t moduleEnd = line.find(']', mark + 2);
    if (moduleEnd == std::string::npos || moduleEnd == mark + 2 || moduleEnd + 1 >= line.size() ||
        line[moduleEnd + 1] != ' ') {
      return std::nullopt;
    }
    return HelperLogLine{line.substr(0, 19), line.substr(20, 6), line.substr(mark, 1),
                         line.substr(mark + 2, moduleEnd - mark - 2), line.substr(moduleEnd + 2)};
  }
};

class HelperSandbox {
 public:
  enum class Forwarding {
    recorded,  // each command is recorded, then the real sysctl runs
    real,      // the real sysctl, as the helper finds it
    cheap,     // sysctl is true(1): the commands cost a shell and an exec
  };

  // Starts tarvo-ne (at `helperPath`) in the calling thread's namespaces,
  // which enterPrivateNamespaces made, and waits for its control socket.
  explicit HelperSandbox(const std::string& helperPath, Forwarding forwarding = Forwarding::recorded) {
    std::filesystem::create_directories(sandbox_paths::kToolsFolder);
    if (forwarding != Forwarding::real) writeSysctlStandIn(forwarding);
    unifiedLog_ = bindDatagramSocket(sandbox_paths::kUnifiedLogSocket);
    unlink(sandbox_paths::kControlSocket);  // left by an earlier helper: the wait below is for this one's

    const char* path = std::getenv("PATH");
    const std::string systemPath = path ? path : "/usr/sbin:/usr/bin:/sbin:/bin";
    helper_ = SandboxProcess::start(
        helperPath,
        SandboxProcess::Options()
            .environment({std::string("OSLOG_SOCKET=") + sandbox_paths::kUnifiedLogSocket,
                          "PATH=" + (forwarding == Forwarding::real ? systemPath
                                                                    : sandbox_paths::kToolsFolder + (":" + systemPath))})
            .outputPath(sandbox_paths::kHelperOutput));
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    struct stat status{};
    while (stat(sandbox_paths::kControlSocket, &status) != 0) {
      if (helper_.waitForExit(std::chrono::milliseconds(0))) {
        throw std::runtime_error("tarvo-ne ended at start: " + readWholeFile(sandbox_paths::kHelperOutput));
      }
      if (std::chrono::steady_clock::now() > deadline) throw std::runtime_error("tarvo-ne never served its socket");
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }

  HelperSandbox(const HelperSandbox&) = delete;
  HelperSandbox& operator=(const HelperSandbox&) = delete;

  pid_t helperPid() const { return helper_.pid(); }
  SandboxProcess& helper() { return helper_; }

  // The lines of the helper's log file, as written.
  std::vector<std::string> logLines() const { return splitLines(readWholeFile(sandbox_paths::kLogFile)); }

  // The messages of the log file's lines ("<bad line: ...>" for a line that
  // is not of the log's form).
  std::vector<std::string> logMessages() const {
    std::vector<std::string> messages;
    for (const std::string& line : logLines()) {
      auto parsed = HelperLogLine::parse(line);
      messages.push_back(parsed ? parsed->message : "<bad line: " + line + ">");
    }
    return messages;
  }

  // The unified log's records that arrived since the last call.
  std::vector<std::string> takeUnifiedLogRecords() {
    std::vector<std::string> records;
    char buffer[65536];
    for (ssize_t got; (got = recv(unifiedLog_.get(), buffer, sizeof buffer, MSG_DONTWAIT)) >= 0;) {
      records.emplace_back(buffer, static_cast<std::size_t>(got));
    }
    return records;
  }

  // Every forwarding command the helper ran so far, "sysctl -w ..." each
  // (recorded forwarding only).
  std::vector<std::string> forwardingCommands() const {
    return splitLines(readWholeFile(sandbox_paths::kForwardingRecord));
  }

  // The helper's open descriptors.
  std::size_t descriptorCount() const {
    std::size_t count = 0;
    for ([[maybe_unused]] const auto& entry :
         std::filesystem::directory_iterator("/proc/" + std::to_string(helper_.pid()) + "/fd")) {
      ++count;
    }
    return count;
  }

  // What the helper's descriptors are, sorted, without inode numbers
  // ("socket", "anon_inode:[pidfd]", "/dev/net/tun", ...).
  std::vector<std::string> descriptorKinds() const {
    std::vector<std::string> kinds;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/" + std::to_string(helper_.pid()) + "/fd")) {
      std::error_code error;
      std::string target = std::filesystem::read_symlink(entry.path(), error).string();
      if (target.starts_with("socket:[") || target.starts_with("pipe:[")) target = target.substr(0, target.find(':'));
      kinds.push_back(target);
    }
    std::sort(kinds.begin(), kinds.end());
    return kinds;
  }

  // The helper's resident memory (VmRSS), in KiB.
  long residentKiB() const {
    std::ifstream status("/proc/" + std::to_string(helper_.pid()) + "/status");
    for (std::string line; std::getline(status, line);) {
      if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
    }
    return -1;
  }

 private:
  static void writeSysctlStandIn(Forwarding forwarding) {
    std::string realSysctl;
    for (const char* candidate : {"/usr/sbin/sysctl", "/sbin/sysctl", "/usr/bin/sysctl"}) {
      if (access(candidate, X_OK) == 0) {
        realSysctl = candidate;
        break;
      }
    }
    const std::string standIn = std::string(sandbox_paths::kToolsFolder) + "/sysctl";
    std::filesystem::remove(standIn);
    if (forwarding == Forwarding::cheap) {
      std::filesystem::create_symlink("/bin/true", standIn);
      return;
    }
    std::ofstream(standIn) << "#!/bin/sh\n"
                           << "echo \"sysctl $*\" >> " << sandbox_paths::kForwardingRecord << "\n"
                           << "exec " << realSysctl << " \"$@\"\n";
    std::filesystem::permissions(standIn, std::filesystem::perms(0755));
  }

  static UniqueFd bindDatagramSocket(const std::string& path) {
    UniqueFd socket(::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    unlink(path.c_str());  // left by an earlier sandbox of this process
    if (!socket || bind(socket.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
      throw std::runtime_error("bind " + path + ": " + std::strerror(errno));
    }
    return socket;
  }

  UniqueFd unifiedLog_;
  SandboxProcess helper_;
};
