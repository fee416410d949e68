// A folder for the life of a test, removed with everything in it at the end.
// It lives in the test process's run folder (TestRunFolder.h), so that a
// test that is killed leaves nothing behind for long either.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include "support/TestRunFolder.h"

class TemporaryFolder {
 public:
  TemporaryFolder() {
    std::string pattern = (TestRunFolder::current() / "folder-XXXXXX").string();
    if (mkdtemp(pattern.data())) path_ = pattern;
    EXPECT_FALSE(path_.empty()) << "mkdtemp failed";
  }
  TemporaryFolder(const TemporaryFolder&) = delete;
  TemporaryFolder& operator=(const TemporaryFolder&) = delete;
  ~TemporaryFolder() {
    std::error_code error;
    if (!path_.empty()) std::filesystem::remove_all(path_, error);
  }

  const std::filesystem::path& path() const { return path_; }
  // Lets other users pass through the folder and the run folders above it
  // to what lies inside (0711: they may not list them).
  void letOtherUsersPass() const {
    for (const auto& folder : {path_, TestRunFolder::current(), TestRunFolder::current().parent_path()}) {
      std::filesystem::permissions(folder, std::filesystem::perms::owner_all | std::filesystem::perms::group_exec |
                                               std::filesystem::perms::others_exec);
    }
  }
  // The path of `name` inside the folder.
  std::string file(std::string_view name) const { return (path_ / name).string(); }

  // Writes `contents` to the file at `relative`, making its folders.
  void write(const std::filesystem::path& relative, std::string_view contents) const {
    const auto file = path_ / relative;
    std::filesystem::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << contents;
  }

 private:
  std::filesystem::path path_;
};
