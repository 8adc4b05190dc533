// Support shared by the unit tests of the file layer and of the stages built on it: the error
// number that a call raised, and a fixture that works in a fresh temporary folder.
#pragma once

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "failures/failures.h"

namespace morvanel::testing_support {

// The error number that a call raised, or 0 when it raised none.
template <class Body>
int failure_of(Body body) {
  try {
    body();
  } catch (const ProgramEnd& e) {
    return e.number;
  }
  return 0;
}

// Works in a fresh temporary folder, named from prefix and six random characters, and goes back
// where it was afterwards, removing the folder and all in it.
class WorkInTempFolder : public ::testing::Test {
 protected:
  explicit WorkInTempFolder(std::string prefix) : prefix_(std::move(prefix)) {}

  void SetUp() override {
    saved_ = std::filesystem::current_path();
    std::string pattern = (std::filesystem::temp_directory_path() / (prefix_ + "XXXXXX")).string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    root_ = pattern;
    std::filesystem::current_path(root_);
  }
  void TearDown() override {
    std::filesystem::current_path(saved_);
    std::filesystem::remove_all(root_);
  }

  // A file of the temporary folder, written or read whole.
  void write_file(const std::filesystem::path& name, const std::string& bytes) {
    std::ofstream(root_ / name, std::ios::binary) << bytes;
  }
  std::string read_file(const std::filesystem::path& name) {
    std::ifstream in(root_ / name, std::ios::binary);
    std::ostringstream all;
    all << in.rdbuf();
    return all.str();
  }

  std::filesystem::path saved_;
  std::filesystem::path root_;

 private:
  std::string prefix_;
};

// Removes the entry `name` of the folder `at` and, for a folder, everything in it, with the *at
// calls only, so that a tree deeper than a path can name is removed too.
inline void remove_tree(int at, const char* name) {
  const int fd = openat(at, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    unlinkat(at, name, 0);
    return;
  }
  fchmod(fd, 0700);
  DIR* dir = fdopendir(fd);
  std::vector<std::string> entries;
  while (const dirent* entry = readdir(dir)) {
    const std::string_view entry_name = entry->d_name;
    if (entry_name != "." && entry_name != "..") entries.emplace_back(entry_name);
  }
  for (const std::string& entry : entries) remove_tree(fd, entry.c_str());
  closedir(dir);
  unlinkat(at, name, AT_REMOVEDIR);
}

}  // namespace morvanel::testing_support
