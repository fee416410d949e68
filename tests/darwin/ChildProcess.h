// A child process for tests: forked to run a function (or exec a program),
// killed and reaped when the test is done with it.
#pragma once

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <utility>

class ChildProcess {
 public:
  // Runs `body` in a forked child, which then exits with status 0.
  static ChildProcess fork(const std::function<void()>& body) {
    pid_t pid = ::fork();
    if (pid == 0) {
      body();
      ::_exit(0);
    }
    return ChildProcess(pid);
  }
  // Runs `program` with `argv` (null-terminated) in a child.
  static ChildProcess exec(const char* program, char* const argv[]) {
    pid_t pid = ::fork();
    if (pid == 0) {
      ::execv(program, argv);
      ::_exit(127);
    }
    return ChildProcess(pid);
  }

  ChildProcess(ChildProcess&& other) noexcept : pid_(std::exchange(other.pid_, -1)) {}
  ChildProcess& operator=(ChildProcess&&) = delete;
  ~ChildProcess() { stop(); }

  pid_t pid() const { return pid_; }

  // Kills the child (when it still runs) and reaps it.
  void stop() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    while (::waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
    }
    pid_ = -1;
  }

 private:
  explicit ChildProcess(pid_t pid) : pid_(pid) {}
  pid_t pid_;
};
