// A D-Bus daemon of the test's own, on a socket in a temporary folder, with
// a policy that lets every connection own any name and call anything. It
// ends with the object, and with the test process should that die first.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "TemporaryFolder.h"
#include "base/UniqueFd.h"

class PrivateBus {
 public:
  PrivateBus() {
    const std::string socket = (folder_.path() / "bus").string();
    const std::string config = (folder_.path() / "bus.conf").string();
    folder_.write("bus.conf", R"(<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <listen>unix:path=)" + socket + R"(</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow user="*"/>
    <allow own="*"/>
    <allow send_destination="*"/>
    <allow receive_sender="*"/>
  </policy>
</busconfig>
)");
    address_ = "unix:path=" + socket;

    // The daemon writes its address on this pipe once it accepts clients.
    int ends[2];
    if (pipe2(ends, O_CLOEXEC) != 0) {
      ADD_FAILURE() << "pipe2 failed";
      return;
    }
    UniqueFd readEnd(ends[0]);
    UniqueFd writeEnd(ends[1]);
    UniqueFd log(open((folder_.path() / "daemon.log").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600));
    const std::string configArgument = "--config-file=" + config;
    const std::string printArgument = "--print-address=3";
    const char* argv[] = {"dbus-daemon", configArgument.c_str(), "--nofork", printArgument.c_str(), nullptr};
    const std::string program = findProgram("dbus-daemon");
    const pid_t parent = getpid();
    pid_ = fork();
    if (pid_ == 0) {
      prctl(PR_SET_PDEATHSIG, SIGKILL);
      if (getppid() != parent) _exit(127);
      dup2(log.get(), STDERR_FILENO);
      if (writeEnd.get() == 3) {
        fcntl(3, F_SETFD, 0);
      } else {
        dup2(writeEnd.get(), 3);
      }
      execv(program.c_str(), const_cast<char* const*>(argv));
      _exit(127);
    }
    writeEnd.reset();
    if (pid_ < 0) {
      ADD_FAILURE() << "fork failed";
      return;
    }
    pollfd ready{readEnd.get(), POLLIN, 0};
    char line[256];
    if (poll(&ready, 1, 5000) != 1 || read(readEnd.get(), line, sizeof line) <= 0) {
      ADD_FAILURE() << "dbus-daemon did not start; see " << folder_.path() / "daemon.log";
    }
  }
  PrivateBus(const PrivateBus&) = delete;
  PrivateBus& operator=(const PrivateBus&) = delete;
  ~PrivateBus() { end(SIGTERM); }

  // Kills the daemon at once, as a crash would, and reaps it; every
  // connection to the bus ends.
  void kill() { end(SIGKILL); }

  // "unix:path=..."
  const std::string& address() const { return address_; }

 private:
  // Looked up before fork: the child only calls what is safe after fork in
  // a process with threads.
  static std::string findProgram(const std::string& name) {
    const char* path = std::getenv("PATH");
    std::string folders = path ? path : "/usr/bin:/bin";
    for (std::size_t start = 0; start <= folders.size();) {
      std::size_t end = folders.find(':', start);
      if (end == std::string::npos) end = folders.size();
      const std::string candidate = folders.substr(start, end - start) + "/" + name;
      if (access(candidate.c_str(), X_OK) == 0) return candidate;
      start = end + 1;
    }
    return name;
  }

  void end(int signal) {
    if (pid_ <= 0) return;
    ::kill(pid_, signal);
    int status = 0;
    waitpid(pid_, &status, 0);
    pid_ = -1;
  }

  TemporaryFolder folder_;
  std::string address_;
  pid_t pid_ = -1;
};
