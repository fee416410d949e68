// A program that a test or a benchmark runs inside its private namespaces:
// forked from the calling thread (so it shares that thread's network and
// mount namespaces), its output sent to a file, chosen descriptors handed
// down at fixed numbers. It is killed when the thread that started it ends
// (PR_SET_PDEATHSIG), and killed and reaped when the object goes away, so
// nothing outlives the test.
//
//   SandboxProcess app = SandboxProcess::start("/bin/sleep", SandboxProcess::Options().arguments({"100"}));
//   auto status = app.waitForExit(std::chrono::seconds(5));   // nothing: still running
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "base/UniqueFd.h"

extern char** environ;

class SandboxProcess {
 public:
  struct Options {
    std::vector<std::string> argumentList;     // after the program's own name
    std::vector<std::string> environmentList;  // "NAME=value", added to (or replacing) the caller's
    std::string output;                        // stdout and stderr; empty: /dev/null
    std::vector<std::pair<int, int>> handed;   // {descriptor here, its number in the child}

    Options& arguments(std::vector<std::string> list) {
      argumentList = std::move(list);
      return *this;
    }
    Options& environment(std::vector<std::string> list) {
      environmentList = std::move(list);
      return *this;
    }
    Options& outputPath(std::string path) {
      output = std::move(path);
      return *this;
    }
    // The child has `fd` open at `number`.
    Options& handDown(int fd, int number) {
      handed.emplace_back(fd, number);
      return *this;
    }
  };

  // Starts the program; pid() is -1 when fork failed. A program that cannot
  // be run exits with status 127.
  static SandboxProcess start(const std::string& program, const Options& options) {
    // Everything the child needs is built before the fork: after it, the
    // child of a threaded process may only make plain system calls.
    std::vector<std::string> argumentTexts{program};
    argumentTexts.insert(argumentTexts.end(), options.argumentList.begin(), options.argumentList.end());
    std::vector<std::string> environmentTexts = mergedEnvironment(options.environmentList);
    std::vector<char*> argv = pointers(argumentTexts), envp = pointers(environmentTexts);
    const std::string output = options.output.empty() ? "/dev/null" : options.output;
    const pid_t parent = getpid();

    const pid_t pid = fork();
    if (pid == 0) {
      prctl(PR_SET_PDEATHSIG, SIGKILL);
      if (getppid() != parent) _exit(126);  // the starting thread is gone already
      const int out = open(output.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
      if (out < 0 || dup2(out, STDOUT_FILENO) < 0 || dup2(out, STDERR_FILENO) < 0) _exit(126);
      // dup2 to another number leaves close-on-exec off on the copy.
      for (const auto& [fd, number] : options.handed) {
        if (dup2(fd, number) < 0) _exit(126);
      }
      execve(program.c_str(), argv.data(), envp.data());
      _exit(127);
    }
    return SandboxProcess(pid);
  }

  SandboxProcess() = default;
  SandboxProcess(SandboxProcess&& other) noexcept
      : pid_(std::exchange(other.pid_, -1)), status_(std::exchange(other.status_, std::nullopt)) {}
  SandboxProcess& operator=(SandboxProcess&& other) noexcept {
    if (this != &other) {
      kill();
      pid_ = std::exchange(other.pid_, -1);
      status_ = std::exchange(other.status_, std::nullopt);
    }
    return *this;
  }
  ~SandboxProcess() { kill(); }

  pid_t pid() const { return pid_; }

  // Waits up to `timeout` for the process to end and reaps it: its wait
  // status, or nothing when it still runs.
  std::optional<int> waitForExit(std::chrono::milliseconds timeout) {
    if (status_ || pid_ <= 0) return status_;
    UniqueFd pidfd(static_cast<int>(syscall(SYS_pidfd_open, pid_, 0)));
    if (pidfd) {
      pollfd exited{pidfd.get(), POLLIN, 0};
      if (poll(&exited, 1, static_cast<int>(timeout.count())) <= 0) return std::nullopt;
    }
    reap(0);
    return status_;
  }

  // Kills the process (when it still runs) and reaps it.
  void kill() {
    if (pid_ <= 0 || status_) return;
    ::kill(pid_, SIGKILL);
    reap(0);
  }

 private:
  explicit SandboxProcess(pid_t pid) : pid_(pid) {}

  void reap(int flags) {
    int status = 0;
    pid_t reaped;
    do {
      reaped = waitpid(pid_, &status, flags);
    } while (reaped < 0 && errno == EINTR);
    if (reaped == pid_) status_ = status;
  }

  static std::vector<std::string> mergedEnvironment(const std::vector<std::string>& changes) {
    std::vector<std::string> merged;
    for (char** entry = environ; *entry; ++entry) {
      const std::string text = *entry;
      const std::string name = text.substr(0, text.find('='));
      bool replaced = false;
      for (const std::string& change : changes) replaced |= change.substr(0, change.find('=')) == name;
      if (!replaced) merged.push_back(text);
    }
    merged.insert(merged.end(), changes.begin(), changes.end());
    return merged;
  }

  static std::vector<char*> pointers(std::vector<std::string>& texts) {
    std::vector<char*> result;
    for (std::string& text : texts) result.push_back(text.data());
    result.push_back(nullptr);
    return result;
  }

  pid_t pid_ = -1;
  std::optional<int> status_;
};

// A copy, taken from process `pid`, of its descriptor `number`
// (pidfd_getfd; root may take from any process). Throws
// std::runtime_error when it cannot.
inline UniqueFd takeDescriptor(pid_t pid, int number) {
  UniqueFd pidfd(static_cast<int>(syscall(SYS_pidfd_open, pid, 0)));
  if (!pidfd) throw std::runtime_error("pidfd_open: " + std::string(std::strerror(errno)));
  UniqueFd copy(static_cast<int>(syscall(SYS_pidfd_getfd, pidfd.get(), number, 0)));
  if (!copy) throw std::runtime_error("pidfd_getfd: " + std::string(std::strerror(errno)));
  return copy;
}
