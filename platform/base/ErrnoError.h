// A system call's failure as a value: what was being done and the errno it
// failed with.
#pragma once

#include <cerrno>
#include <cstring>
#include <string>

struct ErrnoError {
  int error = 0;
  std::string what;  // "open /dev/net/tun"

  static ErrnoError fromErrno(std::string what) { return ErrnoError{errno, std::move(what)}; }
  // "open /dev/net/tun: No such file or directory"
  std::string message() const { return what + ": " + std::strerror(error); }
};
