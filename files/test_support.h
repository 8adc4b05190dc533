// Support shared by the unit tests of the file layer and of the stages built on it: the error
// number that a call raised, and a fixture that works in a fresh temporary folder.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>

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

}  // namespace morvanel::testing_support
