#include "PrivateHome.h"

#include <stdlib.h>

#include <cstdio>
#include <fstream>

PrivateHome::PrivateHome() {
  std::string pattern = (std::filesystem::temp_directory_path() / "tarvo-storage-XXXXXX").string();
  if (!mkdtemp(pattern.data())) {
    std::perror("mkdtemp");
    std::abort();
  }
  root_ = pattern;
  std::filesystem::create_directories(home() / ".config");
  std::filesystem::create_directories(tmp());
  std::ofstream(home() / ".config" / "user-dirs.dirs") << "XDG_DOCUMENTS_DIR=\"$HOME/Dokumente\"\n";
  setenv("HOME", home().c_str(), 1);
  setenv("XDG_DATA_HOME", data().c_str(), 1);
  setenv("XDG_CACHE_HOME", cache().c_str(), 1);
  unsetenv("XDG_CONFIG_HOME");
  setenv("TMPDIR", tmp().c_str(), 1);
}

PrivateHome::~PrivateHome() {
  std::error_code ignored;
  std::filesystem::remove_all(root_, ignored);
}

const PrivateHome& PrivateHome::get() {
  static const PrivateHome home;
  return home;
}

namespace {

// Made before main, before any test runs.
[[maybe_unused]] const PrivateHome& kHome = PrivateHome::get();

}  // namespace
