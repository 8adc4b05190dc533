// Support shared by the unit tests of the file layer and of the stages built on it on POSIX: what
// the tests on every host share (calls_test_support.h), a fixture that works in a fresh temporary
// folder, and a second program that holds a lock of either kind on a file.
#pragma once

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#if defined(__has_include) && !defined(MORVANEL_POSIX_ONLY)
#if __has_include(<sys/file.h>)
#include <sys/file.h>
#endif
#endif

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "failures/failures.h"
#include "files/calls_test_support.h"
#include "files/host.h"

namespace morvanel::testing_support {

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

// The kinds of advisory lock that other programs take: flock where this build declares it, and
// record locks of the whole file (fcntl F_SETLK, which is what lockf takes).
enum class LockStyle { flock, record };
inline constexpr LockStyle kLockStyles[] = {
#if defined(LOCK_SH)
    LockStyle::flock,
#endif
    LockStyle::record};
#if defined(LOCK_SH)
inline constexpr LockStyle kHostStyle = LockStyle::flock;
#else
inline constexpr LockStyle kHostStyle = LockStyle::record;
#endif

inline const char* style_name(LockStyle style) {
  return style == LockStyle::flock ? "flock" : "record";
}

// Takes a lock of that style without waiting: whether it was granted. A shared record lock needs
// a handle open for reading, an exclusive one a handle open for writing. The handle stays open
// (the lock with it) until the process ends.
inline bool take_lock(const std::filesystem::path& file, LockKind kind,
                      LockStyle style = kHostStyle) {
#if defined(LOCK_SH)
  if (style == LockStyle::flock) {
    const int fd = open(file.c_str(), O_RDONLY | O_CLOEXEC);
    return fd >= 0 && flock(fd, (kind == LockKind::shared ? LOCK_SH : LOCK_EX) | LOCK_NB) == 0;
  }
#endif
  static_cast<void>(style);
  const int fd = open(file.c_str(), (kind == LockKind::shared ? O_RDONLY : O_RDWR) | O_CLOEXEC);
  struct flock whole {};
  whole.l_type = kind == LockKind::shared ? F_RDLCK : F_WRLCK;
  whole.l_whence = SEEK_SET;
  return fd >= 0 && fcntl(fd, F_SETLK, &whole) == 0;
}

// A second program (a forked child) that holds a lock on a file until it is destroyed.
class LockHolder {
 public:
  LockHolder(const std::filesystem::path& file, LockKind kind, LockStyle style = kHostStyle) {
    int ready[2];
    EXPECT_EQ(pipe(ready), 0);
    EXPECT_EQ(pipe(release_), 0);
    // Programs started meanwhile must not keep the holder from seeing its release.
    fcntl(release_[1], F_SETFD, FD_CLOEXEC);
    pid_ = fork();
    if (pid_ == 0) {
      close(ready[0]);
      close(release_[1]);
      const char ok = take_lock(file, kind, style) ? 'y' : 'n';
      if (write(ready[1], &ok, 1) != 1) _exit(1);
      char c;
      while (read(release_[0], &c, 1) > 0) {
      }
      _exit(0);
    }
    close(ready[1]);
    close(release_[0]);
    char ok = 'n';
    EXPECT_EQ(read(ready[0], &ok, 1), 1);
    EXPECT_EQ(ok, 'y') << "the lock was not granted to the holder";
    close(ready[0]);
  }
  ~LockHolder() {
    close(release_[1]);
    waitpid(pid_, nullptr, 0);
  }
  LockHolder(const LockHolder&) = delete;
  LockHolder& operator=(const LockHolder&) = delete;

 private:
  pid_t pid_ = -1;
  int release_[2] = {-1, -1};
};

}  // namespace morvanel::testing_support
