#include "PrivateHome.h"

#include <stdlib.h>

#include <fstream>

#include "support/TestRunFolder.h"

// The home lives in the test run's folder, which is removed when the run
// ends, however it ends (support/TestRunFolder.h); a forked child's exit
// leaves it alone.
PrivateHome::PrivateHome() : root_(TestRunFolder::current() / "private-home") {
  std::filesystem::create_directories(home() / ".config");
  std::filesystem::create_directories(tmp());
  std::ofstream(home() / ".config" / "user-dirs.dirs") << "XDG_DOCUMENTS_DIR=\"$HOME/Dokumente\"\n";
  setenv("HOME", home().c_str(), 1);
  setenv("XDG_DATA_HOME", data().c_str(), 1);
  setenv("XDG_CACHE_HOME", cache().c_str(), 1);
  unsetenv("XDG_CONFIG_HOME");
  setenv("TMPDIR", tmp().c_str(), 1);
}

const PrivateHome& PrivateHome::get() {
  static const PrivateHome home;
  return home;
}

namespace {

// Made before main, before any test runs.
[[maybe_unused]] const PrivateHome& kHome = PrivateHome::get();

}  // namespace
