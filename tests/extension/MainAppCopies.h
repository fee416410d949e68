// Copies of programs, signed, unsigned or damaged, to stand as main
// applications: made with the build's codesign tool and development
// certificates, in a folder of the sandbox's own /tmp. Plain C++ without
// test assertions (failures throw std::runtime_error), so benchmarks share it.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>

#include "base/UniqueFd.h"
#include "security/SignatureReader.h"

// A development leaf certificate and its key: NAME.key, NAME.pem and
// NAME-chain.pem in `folder`.
struct SigningLeaf {
  std::string folder;
  std::string name = "leaf";
};

inline void runOrThrow(const std::string& command) {
  if (std::system((command + " >/dev/null 2>&1").c_str()) != 0) throw std::runtime_error("failed: " + command);
}

// Copies `from` to `to`, executable.
inline void copyProgram(const std::string& from, const std::string& to) {
  std::filesystem::copy_file(from, to, std::filesystem::copy_options::overwrite_existing);
  std::filesystem::permissions(to, std::filesystem::perms(0755));
}

// Signs `program` in place with `identifier` and the leaf's key and chain.
inline void signProgram(const std::string& codesign, const std::string& program, const SigningLeaf& leaf,
                        const std::string& identifier) {
  const std::string key = leaf.folder + "/" + leaf.name;
  runOrThrow("'" + codesign + "' --sign --key '" + key + ".key' --cert '" + key + ".pem' --chain '" + key +
             "-chain.pem' --identifier '" + identifier + "' '" + program + "'");
}

// Cuts the signature (and its trailer) off `program`.
inline void stripSignature(const std::string& program) {
  UniqueFd file(open(program.c_str(), O_RDWR | O_CLOEXEC));
  if (!file) throw std::runtime_error("cannot open " + program);
  auto codeLength = codeLengthOfFile(file.get());
  if (!codeLength || ftruncate(file.get(), static_cast<off_t>(codeLength.value())) != 0) {
    throw std::runtime_error("cannot strip the signature of " + program);
  }
}

// Changes one byte of `program`'s code: the first letter of the first
// occurrence of `text` switches case, so the program still runs.
inline void changeOneByte(const std::string& program, std::string_view text) {
  std::string bytes;
  {
    UniqueFd file(open(program.c_str(), O_RDONLY | O_CLOEXEC));
    char chunk[65536];
    for (ssize_t got; file && (got = read(file.get(), chunk, sizeof chunk)) > 0;) {
      bytes.append(chunk, static_cast<std::size_t>(got));
    }
  }
  const std::size_t at = bytes.find(text);
  if (at == std::string::npos) throw std::runtime_error("no \"" + std::string(text) + "\" in " + program);
  char byte = bytes[at];
  byte = static_cast<char>(byte ^ 0x20);  // ASCII letters: the other case
  UniqueFd file(open(program.c_str(), O_WRONLY | O_CLOEXEC));
  if (!file || pwrite(file.get(), &byte, 1, static_cast<off_t>(at)) != 1) {
    throw std::runtime_error("cannot change " + program);
  }
}

// A copy of the development certificates in `folder` with one more leaf,
// NAME, whose team is `team`.
inline SigningLeaf makeLeafOfTeam(const std::string& makeDevCerts, const std::string& devCerts,
                                  const std::string& folder, const std::string& name, const std::string& team) {
  std::filesystem::create_directories(folder);
  std::filesystem::copy(devCerts, folder,
                        std::filesystem::copy_options::recursive | std::filesystem::copy_options::overwrite_existing);
  runOrThrow("bash '" + makeDevCerts + "' --leaf '" + name + "' --team '" + team + "' '" + folder + "'");
  return SigningLeaf{folder, name};
}

// A copy of sleep signed as `identifier`, at /tmp/signed-sleep (made when
// missing): a main application that does nothing but hold what it was
// handed.
inline std::string signedSleepCopy(const std::string& codesign, const SigningLeaf& leaf, const std::string& identifier) {
  const std::string program = "/tmp/signed-sleep";
  if (access(program.c_str(), X_OK) != 0) {
    copyProgram("/bin/sleep", program);
    signProgram(codesign, program, leaf, identifier);
  }
  return program;
}
