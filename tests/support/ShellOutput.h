// What a shell command prints, for tests that look at the system through
// `ip` and other tools.
#pragma once

#include <cstdio>
#include <memory>
#include <string>

// Runs `command` through the shell, in the calling thread's namespaces; its
// standard output and standard error together.
inline std::string shellOutput(const std::string& command) {
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen((command + " 2>&1").c_str(), "r"), pclose);
  std::string output;
  if (!pipe) return output;
  char chunk[512];
  while (std::size_t n = std::fread(chunk, 1, sizeof chunk, pipe.get())) output.append(chunk, n);
  return output;
}
