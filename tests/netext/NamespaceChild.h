// Test processes for the framework's end-to-end tests.
//
// inNamespaceChild runs a body in a forked child inside fresh network and
// mount namespaces, so every interface the framework makes vanishes with the
// child; the test fails when the child fails an expectation, dies, or hangs.
// PreparedProcess forks a helper process early, while the caller still has
// one thread, and lets it run its body only when told to; a test uses it for
// clients that must be processes of their own (one that exits, one with
// another user).
#pragma once

#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <functional>
#include <string>

// The exit status of a reaped process, as text for a failure message.
inline std::string exitText(int status) {
  if (WIFEXITED(status)) return "exit status " + std::to_string(WEXITSTATUS(status));
  if (WIFSIGNALED(status)) return std::string("signal ") + strsignal(WTERMSIG(status));
  return "status " + std::to_string(status);
}

// Ends a forked test process: 0 when it failed no expectation.
[[noreturn]] inline void exitTestProcess() {
  std::fflush(stdout);
  std::fflush(stderr);
  _exit(::testing::Test::HasFailure() ? 1 : 0);
}

inline void inNamespaceChild(const std::function<void()>& body, unsigned timeoutSeconds = 60) {
  std::fflush(stdout);
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    alarm(timeoutSeconds);  // a hang ends the child with SIGALRM
    if (unshare(CLONE_NEWNET | CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
      ADD_FAILURE() << "unshare needs root";
      exitTestProcess();
    }
    // /sys shows the namespace's own interfaces once mounted anew.
    if (umount2("/sys", MNT_DETACH) == 0) mount("sysfs", "/sys", "sysfs", 0, nullptr);
    body();
    exitTestProcess();
  }
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
      << "the namespace child ended with " << exitText(status) << "; its messages are above";
}

class PreparedProcess {
 public:
  explicit PreparedProcess(std::function<void()> body) {
    int fds[2];
    if (pipe(fds) != 0) {
      ADD_FAILURE() << "pipe";
      return;
    }
    pid_ = fork();
    if (pid_ == 0) {
      ::close(fds[1]);
      char go = 0;
      if (read(fds[0], &go, 1) != 1) _exit(3);  // never told to go
      body();
      exitTestProcess();
    }
    ::close(fds[0]);
    go_ = fds[1];
  }
  PreparedProcess(const PreparedProcess&) = delete;
  PreparedProcess& operator=(const PreparedProcess&) = delete;
  ~PreparedProcess() {
    if (go_ >= 0) ::close(go_);
    if (pid_ > 0 && !reaped_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }

  // Lets the body run and waits for its end; its exit status.
  int run() {
    const char go = 1;
    EXPECT_EQ(write(go_, &go, 1), 1);
    int status = 0;
    while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    reaped_ = true;
    return status;
  }

 private:
  pid_t pid_ = -1;
  int go_ = -1;
  bool reaped_ = false;
};

