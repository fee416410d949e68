// The storage tests' private home: a folder in the test run's folder, made
// before main (so before the storage helper's first call computes its
// cached paths), with HOME, the XDG variables and TMPDIR pointing into it,
// and removed with the run's folder when the process ends.
//
//   <root>/home             HOME; .config/user-dirs.dirs names $HOME/Dokumente
//   <root>/data             XDG_DATA_HOME (library, application support)
//   <root>/cache            XDG_CACHE_HOME
//   <root>/tmp              TMPDIR
#pragma once

#include <filesystem>
#include <string>

class PrivateHome {
 public:
  static const PrivateHome& get();

  const std::filesystem::path& root() const { return root_; }
  std::filesystem::path home() const { return root_ / "home"; }
  std::filesystem::path data() const { return root_ / "data"; }
  std::filesystem::path cache() const { return root_ / "cache"; }
  std::filesystem::path tmp() const { return root_ / "tmp"; }
  std::filesystem::path documents() const { return home() / "Dokumente"; }

  // The bundle identifier's folder in application support, and the storage
  // folder inside it.
  std::filesystem::path bundleFolder() const { return data() / kBundleIdentifier; }
  std::filesystem::path storageFolder() const { return bundleFolder() / "LXStorageHelper"; }

  static constexpr const char* kBundleIdentifier = "org.tarvo.storage-tests";

  PrivateHome();
  PrivateHome(const PrivateHome&) = delete;
  PrivateHome& operator=(const PrivateHome&) = delete;

 private:
  std::filesystem::path root_;
};
