#include "files/files.h"

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#if defined(__has_include) && !defined(MORVANEL_POSIX_ONLY)
#if __has_include(<sys/file.h>)
#include <sys/file.h>
#endif
#endif

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <random>
#include <span>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "files/host.h"
#include "files/names.h"
#include "files/test_support.h"

namespace morvanel {
namespace {

namespace fs = std::filesystem;

using testing_support::failure_of;
using testing_support::kLockStyles;
using testing_support::LockHolder;
using testing_support::LockStyle;
using testing_support::read_all;
using testing_support::remove_tree;
using testing_support::style_name;
using testing_support::take_lock;

// Runs body in a forked child (so that resource limits and signal settings stay there) and gives
// the child's exit status: what body returned, or the error number it raised.
template <class Body>
int in_child(Body body) {
  const pid_t pid = fork();
  if (pid == 0) {
    int code = 0;
    try {
      code = body();
    } catch (const ProgramEnd& e) {
      code = e.number;
    } catch (...) {
      code = 254;
    }
    _exit(code);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Writes c at offset position of a model file, growing it by one at its end.
void write_model(std::string& model, std::size_t position, char c) {
  if (position == model.size()) {
    model += c;
  } else {
    model[position] = c;
  }
}

ByteString byte(char c) { return ByteString(std::string_view(&c, 1)); }

// A chain of folders below `at`, each made with mkdirat and entered with openat, whose path is
// longer than the host's path limit of 4,096 bytes. Removed with all in it when it goes.
class DeepFolder {
 public:
  static constexpr int kDepth = 24;
  static inline const std::string kLink = std::string(200, 'd');  // each folder's name

  DeepFolder(int at, const char* name, mode_t top_mode) : at_(at), name_(name) {
    EXPECT_EQ(mkdirat(at, name, 0777), 0);
    EXPECT_EQ(fchmodat(at, name, top_mode, 0), 0);
    top_ = openat(at, name, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    int fd = dup(top_);
    for (int i = 0; i < kDepth; ++i) {
      EXPECT_EQ(mkdirat(fd, kLink.c_str(), 0777), 0);
      EXPECT_EQ(fchmodat(fd, kLink.c_str(), 0777, 0), 0);
      parent_ = fd;
      fd = openat(fd, kLink.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      EXPECT_GE(fd, 0);
      if (i + 1 < kDepth) close(parent_);
    }
    bottom_ = fd;
  }
  ~DeepFolder() {
    close(bottom_);
    close(parent_);
    close(top_);
    remove_tree(at_, name_);
  }
  int bottom() const { return bottom_; }  // the deepest folder
  int parent() const { return parent_; }  // the folder above it
  // Writes a file in a folder of the chain.
  static void write_at(int folder, const char* name, const std::string& bytes) {
    const int fd = openat(folder, name, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    EXPECT_EQ(write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    fchmod(fd, 0666);
    close(fd);
  }
  static std::string read_at(int folder, const char* name) {
    const int fd = openat(folder, name, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return "(missing)";
    std::string bytes(4096, '\0');
    const ssize_t got = read(fd, bytes.data(), bytes.size());
    close(fd);
    bytes.resize(got > 0 ? static_cast<std::size_t>(got) : 0);
    return bytes;
  }

 private:
  int at_;
  const char* name_;
  int top_ = -1;
  int parent_ = -1;
  int bottom_ = -1;
};

// Takes the rights of an ordinary user (nobody), for good: only in a forked child. POSIX has no
// call that drops the supplementary groups: a POSIX-only build can go on only without any.
bool become_ordinary_user() {
#if defined(MORVANEL_POSIX_ONLY)
  const bool groups_dropped = getgroups(0, nullptr) == 0;
#else
  const bool groups_dropped = setgroups(0, nullptr) == 0;
#endif
  return groups_dropped && setgid(65534) == 0 && setuid(65534) == 0;
}

class FilesTest : public testing_support::WorkInTempFolder {
 protected:
  // Seven characters, so that the folder can be typed in a name too.
  FilesTest() : WorkInTempFolder("f") {}
  void TearDown() override {
    close_all(EndKind::normal);
    WorkInTempFolder::TearDown();
  }
};

TEST_F(FilesTest, OpeningFailuresByTheirRealCauses) {
  write_file("data.txt", "abc");
  fs::create_directory(root_ / "dir");
  struct Case {
    const char* name;
    int binary;  // error of open_binary
    int output;  // error of open_output
  };
  const Case cases[] = {
      {"", 52, 52},
      {"missing.txt", 53, 0},
      {"nodir\\x.txt", 76, 76},
      {"data.txt\\x.txt", 76, 76},
      {"dir", 75, 75},
      {"\\", 75, 75},
      {".", 75, 75},
      {"d:data.txt", 68, 68},
      {"a+b", 64, 64},
      {"abcdefghijkl.txt", 64, 64},
      {"*.txt", 64, 64},
      {"KYBD:", 54, 54},
      {"PIPE:", 80, 80},
      {"SCRN:", 54, 0},
      {"cons:", 54, 0},
      {"LPT1:", 54, 68},
      {"com2:", 54, 68},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(failure_of([&] { open_binary(c.name, 1); }), c.binary);
    close_file(1);
    if (c.binary == 53) {
      EXPECT_FALSE(fs::exists(root_ / c.name));  // nothing was created
    }
    EXPECT_EQ(failure_of([&] { open_output(c.name, 1); }), c.output);
    close_file(1);
  }
}

TEST_F(FilesTest, FileNumbers) {
  write_file("data.txt", "abc");
  EXPECT_EQ(failure_of([] { open_binary("data.txt", 0); }), 52);
  EXPECT_EQ(failure_of([] { open_binary("data.txt", 256); }), 52);
  EXPECT_EQ(failure_of([] { open_output("x", -1); }), 52);
  open_binary("data.txt", 255);
  EXPECT_EQ(failure_of([] { open_binary("other", 255); }), 55);
  ByteString buffer(" ");
  EXPECT_EQ(failure_of([&] { get_byte(7, buffer); }), 52);
  EXPECT_EQ(failure_of([] { put_bytes(7, "x"); }), 52);
  EXPECT_EQ(failure_of([] { put_bytes_at(7, 1, "x"); }), 52);
  EXPECT_EQ(failure_of([] { last_position(7); }), 52);
  EXPECT_EQ(failure_of([] { at_end(7); }), 52);
  EXPECT_EQ(failure_of([] { close_file(7); }), 0);  // closing a free number does nothing
}

TEST_F(FilesTest, WritingModeAllowsNoTransfer) {
  open_output("out.txt", 2);
  ByteString buffer(" ");
  EXPECT_EQ(failure_of([&] { get_byte(2, buffer); }), 54);
  EXPECT_EQ(failure_of([] { put_bytes(2, "x"); }), 54);
  EXPECT_EQ(failure_of([] { put_bytes_at(2, 1, "x"); }), 54);
  EXPECT_EQ(failure_of([] { at_end(2); }), 54);
  close_file(2);
  EXPECT_TRUE(fs::exists(root_ / "out.txt"));
}

TEST_F(FilesTest, OpenOutputEmptiesTheFileAtClose) {
  write_file("out.txt", "a much longer old document");
  open_output("OUT.TXT", 2);
  EXPECT_EQ(read_file("out.txt"), "a much longer old document");  // kept until closed
  close_file(2);
  EXPECT_EQ(fs::file_size(root_ / "out.txt"), 0u);
  open_binary("out.txt", 2);
  for (char c : std::string("xyz")) put_bytes(2, byte(c));
  EXPECT_EQ(last_position(2), 3);
  close_file(2);
  EXPECT_EQ(read_file("out.txt"), "xyz");
}

TEST_F(FilesTest, EndAndPositions) {
  write_file("empty", "");
  write_file("one", "q");
  write_file("three", "abc");
  open_binary("empty", 1);
  EXPECT_TRUE(at_end(1));
  EXPECT_EQ(last_position(1), 0);
  open_binary("one", 2);
  EXPECT_FALSE(at_end(2));
  ByteString buffer(" ");
  get_byte(2, buffer);
  EXPECT_EQ(buffer, "q");
  EXPECT_TRUE(at_end(2));
  EXPECT_EQ(last_position(2), 1);
  get_byte(2, buffer);  // past the end: the byte becomes 0x00 and the position stays
  EXPECT_EQ(buffer, byte('\0'));
  EXPECT_EQ(last_position(2), 1);
  ByteString nothing;
  get_byte(2, nothing);
  EXPECT_TRUE(nothing.empty());

  open_binary("three", 3);
  put_bytes_at(3, 1, "X");
  EXPECT_EQ(last_position(3), 1);
  put_bytes(3, "Y");
  EXPECT_EQ(last_position(3), 2);
  get_byte(3, buffer);
  EXPECT_EQ(buffer, "c");
  EXPECT_EQ(failure_of([] { put_bytes_at(3, 0, "Z"); }), 63);
  EXPECT_EQ(failure_of([] { put_bytes_at(3, -5, "Z"); }), 63);
  close_file(3);
  EXPECT_EQ(read_file("three"), "XYc");
}

TEST_F(FilesTest, ZeroAndEndOfFileBytesAreOrdinary) {
  write_file("bin", std::string("a\x1A\0b", 4));
  open_binary("bin", 1);
  EXPECT_EQ(read_all(1), std::string("a\x1A\0b", 4));
}

TEST_F(FilesTest, NamesReachTheirFilesWhateverTheCase) {
  write_file("abcdefgh.ij", "ten letters");
  write_file("Report.TXT", "report");
  open_binary("abcdefghij", 1);  // a dot goes before the ninth letter
  EXPECT_EQ(read_all(1), "ten letters");
  open_binary("REPORT.TXTX", 2);  // the fourth character of the extension is dropped
  EXPECT_EQ(read_all(2), "report");
  close_file(2);
  open_output("report.txt", 3);
  close_file(3);
  EXPECT_EQ(fs::file_size(root_ / "Report.TXT"), 0u);
  EXPECT_FALSE(fs::exists(root_ / "report.txt"));
  // A new file gets the typed spelling, with the rules' changes.
  open_output("MyLetter.text", 4);
  close_file(4);
  EXPECT_TRUE(fs::exists(root_ / "MyLetter.tex"));
}

TEST_F(FilesTest, ReadOnlyFileIsReadAndNeverWritten) {
  write_file("ro.txt", "keep");
  fs::permissions(root_ / "ro.txt", fs::perms::owner_read | fs::perms::group_read);
  EXPECT_EQ(failure_of([] { open_output("ro.txt", 2); }), 75);
  open_binary("ro.txt", 1);
  EXPECT_EQ(failure_of([] { put_bytes(1, "x"); }), 75);
  EXPECT_EQ(failure_of([] { put_bytes_at(1, 1, "x"); }), 75);
  EXPECT_EQ(read_all(1), "keep");
  close_file(1);
  EXPECT_EQ(read_file("ro.txt"), "keep");
}

// Byte access that only reads reads as open_binary does, and holds the file for reading alone
// wherever it can be read, so that a write through its number is 75; a file that may only be
// written is held for writing only, as open_binary holds it. Each as an ordinary user, for whom
// the permission bits hold.
TEST_F(FilesTest, ByteAccessThatOnlyReadsIsForReadingWhereverTheFileCanBeRead) {
  struct Row {
    const char* what;
    fs::perms mode;
    int read;  // get_byte, either way
    int write_binary;
    int write_to_read;
  };
  const fs::perms read = fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read;
  const fs::perms write = fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write;
  const Row rows[] = {{"readable and writable", read | write, 0, 0, 75},
                      {"readable only", read, 0, 75, 75},
                      {"writable only", write, 75, 0, 0}};
  fs::permissions(root_, fs::perms::all);
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    for (const bool to_read : {false, true}) {
      SCOPED_TRACE(to_read ? "open_binary_to_read" : "open_binary");
      auto as_user = [&](auto body) {
        write_file("data.txt", "ab");
        fs::permissions(root_ / "data.txt", row.mode);
        return in_child([&] {
          if (!become_ordinary_user()) return 250;
          to_read ? open_binary_to_read("data.txt", 1) : open_binary("data.txt", 1);
          body();
          close_file(1);
          return 0;
        });
      };
      EXPECT_EQ(as_user([] {
                  ByteString b(" ");
                  get_byte(1, b);
                }),
                row.read);
      EXPECT_EQ(as_user([] { put_bytes(1, "x"); }), to_read ? row.write_to_read : row.write_binary);
      fs::permissions(root_ / "data.txt", fs::perms::owner_all);
      EXPECT_EQ(read_file("data.txt"),
                (to_read ? row.write_to_read : row.write_binary) == 0 ? "xb" : "ab");
    }
  }
}

// A user who may write a file but not read it gets it open for writing only: at its end there is
// nothing to read, so an empty one converts; a byte before the end is refused with 75.
TEST_F(FilesTest, WriteOnlyFileEndsAtOnceWhenEmptyAndRefusesReading) {
  write_file("empty.txt", "");
  write_file("full.txt", "ab");
  fs::permissions(root_, fs::perms::all);
  for (const char* name : {"empty.txt", "full.txt"}) {
    fs::permissions(root_ / name,
                    fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write);
  }
  auto as_nobody = [](auto body) {
    return in_child([body] {
      if (setgid(65534) != 0 || setuid(65534) != 0) return 250;  // nobody: permissions hold
      return body();
    });
  };
  EXPECT_EQ(as_nobody([] {
              open_binary("empty.txt", 1);
              return at_end(1) && read_ahead(1).empty() ? 0 : 251;
            }),
            0);
  EXPECT_EQ(as_nobody([] {
              open_binary("full.txt", 1);
              if (at_end(1)) return 252;
              read_ahead(1);
              return 253;
            }),
            75);
}

TEST_F(FilesTest, TheSameFileUnderAnotherNameIs55) {
  fs::create_directory(root_ / "sub");
  write_file("data.txt", "input");
  fs::create_symlink(root_ / "data.txt", root_ / "link");
  fs::create_hard_link(root_ / "data.txt", root_ / "hard");
  fs::permissions(root_ / "data.txt", fs::perms::owner_read);  // 55 comes before 75
  open_binary("data.txt", 1);
  const std::string absolute = "C:" + (root_ / "DATA.TXT").string();
  for (const std::string name : {"data.txt", "DATA.TXT", ".\\data.txt", "sub/../Data.Txt",
                                 "c:data.txt", absolute.c_str(), "link", "HARD"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(failure_of([&] { open_output(ByteString(name), 2); }), 55);
  }
  // Byte access may share a file; writing mode may not.
  open_binary("hard", 2);
  close_file(2);
  close_all(EndKind::normal);
  EXPECT_EQ(read_file("data.txt"), "input");

  fs::permissions(root_ / "data.txt", fs::perms::owner_all);
  open_output("data.txt", 1);
  EXPECT_EQ(failure_of([] { open_binary("link", 2); }), 55);
  EXPECT_EQ(failure_of([] { open_output("DATA.txt", 3); }), 55);
}

TEST_F(FilesTest, ALockHeldByAnotherProgramIs70) {
  write_file("locked", "abc");
  {
    LockHolder holder(root_ / "locked", LockKind::exclusive);
    EXPECT_EQ(failure_of([] { open_binary("locked", 1); }), 70);
    EXPECT_EQ(failure_of([] { open_output("locked", 1); }), 70);
  }
  {
    LockHolder holder(root_ / "locked", LockKind::shared);
    EXPECT_EQ(failure_of([] { open_output("locked", 1); }), 70);
    open_binary("locked", 1);  // reading alongside another reader is fine
    EXPECT_EQ(read_all(1), "abc");
  }
}

// Byte access that goes on from writing mode reaches the file that writing mode emptied, even
// when another program has made the name reach another file since (here the input, by a link
// renamed over it).
TEST_F(FilesTest, ReopenBinaryGoesOnWithTheFileThatWasEmptied) {
  write_file("in.txt", "input");
  write_file("out.ws", "old bytes, more of them than the new ones");
  fs::create_hard_link(root_ / "out.ws", root_ / "emptied");
  open_binary("in.txt", 1);
  open_output("out.ws", 2);
  fs::create_hard_link(root_ / "in.txt", root_ / "swap");
  fs::rename(root_ / "swap", root_ / "out.ws");
  reopen_binary(2);
  EXPECT_EQ(last_position(2), 0);
  put_bytes(2, "new");
  put_bytes_at(2, 1, "N");
  close_file(2);
  close_file(1);
  EXPECT_EQ(read_file("emptied"), "New");
  EXPECT_EQ(read_file("in.txt"), "input");

  // Only writing mode goes on to byte access; a device word is closed and refused it.
  EXPECT_EQ(failure_of([] { reopen_binary(3); }), 52);
  open_binary("in.txt", 3);
  EXPECT_EQ(failure_of([] { reopen_binary(3); }), 54);
  open_output("SCRN:", 4);
  EXPECT_EQ(failure_of([] { reopen_binary(4); }), 54);
  open_output("SCRN:", 4);  // the number is free again
}

// A file open for byte access may be opened for byte access again, for reading only: two handles
// writing one file would each keep bytes the other does not see. A file held in writing mode, or
// in the byte access that goes on from it, is not opened again at all.
TEST_F(FilesTest, AFileOpenForByteAccessIsSharedForReadingOnly) {
  write_file("data.txt", "abc");
  fs::create_hard_link(root_ / "data.txt", root_ / "hard");
  open_binary("data.txt", 1);
  open_binary("hard", 2);
  EXPECT_EQ(read_all(2), "abc");
  EXPECT_EQ(failure_of([] { put_bytes_at(2, 1, "X"); }), 75);
  close_file(2);
  put_bytes(1, "Z");
  close_file(1);
  EXPECT_EQ(read_file("data.txt"), "Zbc");

  open_output("data.txt", 1);
  reopen_binary(1);
  EXPECT_EQ(failure_of([] { open_binary("hard", 2); }), 55);
  EXPECT_EQ(failure_of([] { open_binary("DATA.TXT", 2); }), 55);
  EXPECT_EQ(failure_of([] { open_output("hard", 2); }), 55);
}

// Another program's lock of either kind refuses what it stands against: an exclusive one both
// byte access (the input) and writing mode (the output), a shared one writing mode only.
TEST_F(FilesTest, ALockOfEitherKindHeldByAnotherProgramIs70) {
  struct Row {
    LockKind held;
    bool output;  // open_output, else open_binary
    int number;
  };
  constexpr Row kRows[] = {{LockKind::exclusive, false, 70},
                           {LockKind::exclusive, true, 70},
                           {LockKind::shared, false, 0},
                           {LockKind::shared, true, 70}};
  write_file("locked", "abc");
  for (const LockStyle style : kLockStyles) {
    for (const Row& row : kRows) {
      SCOPED_TRACE(std::string(style_name(style)) +
                   (row.held == LockKind::shared ? " shared, " : " exclusive, ") +
                   (row.output ? "open_output" : "open_binary"));
      const LockHolder holder(root_ / "locked", row.held, style);
      EXPECT_EQ(failure_of([&] {
                  if (row.output) {
                    open_output("locked", 1);
                  } else {
                    open_binary("locked", 1);
                  }
                }),
                row.number);
      close_all(EndKind::normal);
      EXPECT_EQ(read_file("locked"), "abc");
    }
  }
}

// Whether another program is granted the lock at once.
bool granted_to_another_program(const fs::path& file, LockStyle style, LockKind kind) {
  return in_child([&] { return take_lock(file, kind, style) ? 0 : 1; }) == 0;
}

// While the program holds a file, programs using either kind of lock see it: byte access holds
// it shared, writing mode and the byte access that goes on from it exclusive. A second handle of
// the program's on the same file, closed again, leaves the lock as it was.
TEST_F(FilesTest, TheProgramsOwnLockIsSeenByEitherKind) {
  write_file("data.txt", "abc");
  fs::create_hard_link(root_ / "data.txt", root_ / "hard");
  const fs::path data = root_ / "data.txt";
  const fs::path out = root_ / "out.ws";
  auto expect_seen = [](const fs::path& file, bool shared_granted) {
    for (const LockStyle style : kLockStyles) {
      SCOPED_TRACE(style_name(style));
      EXPECT_FALSE(granted_to_another_program(file, style, LockKind::exclusive));
      EXPECT_EQ(granted_to_another_program(file, style, LockKind::shared), shared_granted);
    }
  };
  open_binary("data.txt", 1);
  {
    SCOPED_TRACE("byte access");
    expect_seen(data, true);
  }
  open_binary("hard", 2);
  close_file(2);
  {
    SCOPED_TRACE("after a second handle on the file closed");
    expect_seen(data, true);
  }
  close_file(1);
  for (const LockStyle style : kLockStyles) {
    EXPECT_TRUE(granted_to_another_program(data, style, LockKind::exclusive)) << "not let go";
  }
  open_output("out.ws", 2);
  {
    SCOPED_TRACE("writing mode");
    expect_seen(out, false);
  }
  reopen_binary(2);
  {
    SCOPED_TRACE("byte access after writing mode");
    expect_seen(out, false);
  }
  close_file(2);
  for (const LockStyle style : kLockStyles) {
    EXPECT_TRUE(granted_to_another_program(out, style, LockKind::exclusive)) << "not let go";
  }
}

// Holds this process to the first processor it may run on, with taskset (POSIX has no call for
// it); its children are held there too.
bool hold_to_one_processor() {
  std::ifstream status("/proc/self/status");
  std::string line;
  std::string first;
  while (std::getline(status, line)) {
    if (line.rfind("Cpus_allowed_list:", 0) == 0) {
      const std::size_t at = line.find_first_of("0123456789");
      if (at != std::string::npos)
        first = line.substr(at, line.find_first_not_of("0123456789", at) - at);
    }
  }
  if (first.empty()) return false;
  const std::string pid = std::to_string(getpid());
  const char* argv[] = {"taskset", "-p", "-c", first.c_str(), pid.c_str(), nullptr};
  const char* env[] = {"PATH=/usr/bin:/bin", nullptr};
  posix_spawn_file_actions_t quiet;
  posix_spawn_file_actions_init(&quiet);
  posix_spawn_file_actions_addopen(&quiet, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  pid_t child = -1;
  const bool started =
      posix_spawnp(&child, "taskset", &quiet, nullptr, const_cast<char* const*>(argv),
                   const_cast<char* const*>(env)) == 0;
  posix_spawn_file_actions_destroy(&quiet);
  int code = -1;
  return started && waitpid(child, &code, 0) == child && WIFEXITED(code) && WEXITSTATUS(code) == 0;
}

// Two numbers hold one file, and a second program waits for an exclusive record lock on it
// (F_SETLKW, the lock lockf takes) in the real-time class on the one processor this process is
// held to: whenever it is woken it runs at once, so any moment at which the lock is let go is its
// own. It is granted the lock only when the last of the two numbers closes, never at the close of
// the first.
TEST_F(FilesTest, ClosingOneOfTwoNumbersOnAFileLeavesNoGapInItsLock) {
  write_file("data.txt", "abc");
  fs::create_hard_link(root_ / "data.txt", root_ / "hard");
  const std::string data = (root_ / "data.txt").string();
  const std::string marker = (root_ / "first closed").string();
  EXPECT_EQ(in_child([&] {
              if (!hold_to_one_processor()) return 100;
              int ready[2];
              int go[2];
              int report[2];
              if (pipe(ready) != 0 || pipe(go) != 0 || pipe(report) != 0) return 101;
              // Started before the file is opened, so that it holds none of the program's
              // handles on it.
              const pid_t waiter = fork();
              if (waiter == 0) {
                sched_param priority{};
                priority.sched_priority = 1;
                const int fd = open(data.c_str(), O_RDWR | O_CLOEXEC);
                char state =
                    fd >= 0 && sched_setscheduler(0, SCHED_FIFO, &priority) == 0 ? 'y' : 'n';
                if (write(ready[1], &state, 1) != 1 || state != 'y') _exit(1);
                if (read(go[0], &state, 1) != 1) _exit(1);
                struct flock whole {};
                whole.l_type = F_WRLCK;
                whole.l_whence = SEEK_SET;
                while (fcntl(fd, F_SETLKW, &whole) != 0) {
                  if (errno != EINTR) _exit(1);
                }
                const char when = access(marker.c_str(), F_OK) == 0 ? 'l' : 'e';
                if (write(report[1], &when, 1) != 1) _exit(1);
                _exit(0);
              }
              char state = 'n';
              if (read(ready[0], &state, 1) != 1 || state != 'y') return 102;
              open_binary("data.txt", 1);
              open_binary("hard", 2);
              // The waiter runs at once, on until it waits for the lock.
              if (write(go[1], &state, 1) != 1) return 103;
              close_file(2);
              const int made = open(marker.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
              if (made < 0) return 104;
              close(made);
              close_file(1);
              char when = 'n';
              if (read(report[0], &when, 1) != 1) return 105;
              waitpid(waiter, nullptr, 0);
              return when == 'l' ? 0 : 106;  // 106: granted at the first close
            }),
            0);
}

// An ordinary user may open a file of mode 222 for writing only, which holds no shared record
// lock: another program's exclusive record lock refuses it all the same.
TEST_F(FilesTest, ARecordLockRefusesAFileOpenForWritingOnly) {
  fs::permissions(root_, fs::perms::owner_all | fs::perms::others_exec);
  write_file("in", "abc");
  auto open_as_ordinary_user = [this] {
    return in_child([this] {
      if (!become_ordinary_user() || chdir(root_.c_str()) != 0) return 100;
      open_binary("in", 1);
      return at_end(1) ? 101 : 0;  // writing only: its length says where its end is
    });
  };
  fs::permissions(root_ / "in", fs::perms::all);
  {
    const LockHolder holder(root_ / "in", LockKind::exclusive, LockStyle::record);
    fs::permissions(root_ / "in",
                    fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write);
    EXPECT_EQ(open_as_ordinary_user(), 70);
  }
  EXPECT_EQ(open_as_ordinary_user(), 0);
}

TEST_F(FilesTest, NoFreeHandleIs67) {
  write_file("data.txt", "abc");
  auto limited = [](auto opening) {
    return [opening] {
      // A sanitizer build checks the first call to the host through a pipe of its own: let it
      // make that check while there are handles left.
      std::string path;
      static_cast<void>(host().working_path(path));
      const int lowest = open("/dev/null", O_RDONLY);  // the lowest free handle
      close(lowest);
      const rlimit limit{static_cast<rlim_t>(lowest), static_cast<rlim_t>(lowest)};
      setrlimit(RLIMIT_NOFILE, &limit);
      opening();
      return 0;
    };
  };
  EXPECT_EQ(in_child(limited([] { open_binary("data.txt", 1); })), 67);
  EXPECT_EQ(in_child(limited([] { open_output("data.txt", 1); })), 67);
  EXPECT_EQ(in_child(limited([] { open_output("new.txt", 1); })), 67);
}

// A file size limit with SIGXFSZ ignored acts as a full disk.
TEST_F(FilesTest, AFullDiskIs61AndLeavesAPrefix) {
  write_file("out", "");
  constexpr int kLimit = 1000;
  auto pattern = [](int i) { return static_cast<char>('a' + i % 26); };
  const int status = in_child([&] {
    signal(SIGXFSZ, SIG_IGN);
    const rlimit limit{kLimit, kLimit};
    setrlimit(RLIMIT_FSIZE, &limit);
    open_binary("out", 2);
    const int raised = failure_of([&] {
      for (int i = 0; i < 1'000'000; ++i) put_bytes(2, byte(pattern(i)));
    });
    // The short write closed the file and freed its number.
    return raised == 61 && failure_of([] { last_position(2); }) == 52 ? 61 : 100 + raised;
  });
  EXPECT_EQ(status, 61);
  std::string expected;
  for (int i = 0; i < kLimit; ++i) expected += pattern(i);
  EXPECT_EQ(read_file("out"), expected);

  // The same at close, when the last bytes go out.
  write_file("out", "");
  EXPECT_EQ(in_child([&] {
              signal(SIGXFSZ, SIG_IGN);
              const rlimit limit{kLimit, kLimit};
              setrlimit(RLIMIT_FSIZE, &limit);
              open_binary("out", 2);
              for (int i = 0; i < 2 * kLimit; ++i) put_bytes(2, byte(pattern(i)));
              close_file(2);
              return 0;
            }),
            61);
  EXPECT_EQ(read_file("out"), expected);
}

// Positions are signed 32-bit. A sparse file makes one past 2,147,483,647 cheap.
TEST_F(FilesTest, APositionPastTheLargestIs63AfterTheTransfer) {
  const int fd = open((root_ / "big").c_str(), O_CREAT | O_WRONLY, 0644);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(ftruncate(fd, (std::int64_t{1} << 31) + 1), 0);
  close(fd);
  open_binary("big", 1);
  put_bytes_at(1, 2147483646, "y");
  ByteString buffer(" ");
  get_byte(1, buffer);  // the byte at 2,147,483,647
  EXPECT_EQ(buffer, byte('\0'));
  EXPECT_EQ(last_position(1), 2147483647);
  EXPECT_EQ(failure_of([&] { get_byte(1, buffer); }), 63);
  put_bytes_at(1, 2147483647, "z");  // ends at 2,147,483,647: allowed
  EXPECT_EQ(last_position(1), 2147483647);
  EXPECT_EQ(failure_of([] { put_bytes(1, "!"); }), 63);
  close_file(1);
  std::ifstream in(root_ / "big", std::ios::binary);
  in.seekg(2147483645);
  char tail[3] = {};
  in.read(tail, 3);
  EXPECT_EQ(std::string(tail, 3), "yz!");  // the failing write was made

  // Block reads stop in front of the byte that goes past, and reading it fails the same way.
  open_binary("big", 1);
  put_bytes_at(1, 2147483645, "w");
  EXPECT_EQ(read_ahead(1).size(), 2u);
  advance(1, 2);
  EXPECT_EQ(failure_of([] { read_ahead(1); }), 63);
}

// The layer buffers; what a program sees must not change. A random mix of operations on a file
// longer than several buffers is compared with a plain model of the file and its position.
TEST_F(FilesTest, BufferedAccessBehavesAsUnbufferedAccess) {
  std::mt19937 random(12345);
  std::string model(300'000, '\0');
  for (char& c : model) c = static_cast<char>(random());
  write_file("mixed", model);
  open_binary("mixed", 1);
  std::size_t position = 0;
  ByteString buffer(" ");
  for (int step = 0; step < 1'500'000; ++step) {
    const auto choice = random() % 1000;
    if (choice >= 900 && choice < 930) {
      // A run of bytes read straight into the program's memory.
      std::string run(random() % 700, '?');
      const std::size_t got = read_into(1, run);
      const std::size_t expected =
          std::min(run.size(), model.size() > position ? model.size() - position : 0);
      ASSERT_EQ(got, expected) << step;
      ASSERT_EQ(run.substr(0, got), model.substr(position, got)) << step;
      position += got;
    } else if (choice >= 930 && choice < 960) {
      // Room with the last bytes written in front of it: rewrite them, then write one more.
      const std::span<char> room = write_room_with_back(1, 2, 2);
      if (!room.empty()) {
        ASSERT_GE(position, 2u) << step;
        ASSERT_EQ(std::string_view(room.data(), 2), model.substr(position - 2, 2)) << step;
        const char c = static_cast<char>(random());
        room[0] = c;
        room[2] = '\x01';
        commit(1, 1);
        model[position - 2] = c;
        write_model(model, position, '\x01');
        ++position;
      }
    } else if (choice < 450) {
      const char c = static_cast<char>(random());
      put_bytes(1, byte(c));
      write_model(model, position, c);
      ++position;
    } else if (choice < 900) {
      get_byte(1, buffer);
      if (position < model.size()) {
        ASSERT_EQ(buffer, byte(model[position])) << step;
        ++position;
      } else {
        ASSERT_EQ(buffer, byte('\0')) << step;
      }
    } else if (choice < 996) {
      // The back-patch: rewrite the byte before the current one.
      if (position >= 2) {
        put_bytes_at(1, static_cast<std::int32_t>(position - 1), "\r");
        model[position - 2] = '\r';
        position -= 1;
      }
    } else {
      // A jump anywhere in the file, or just behind its end.
      position = random() % (model.size() + 1);
      const char c = static_cast<char>(random());
      put_bytes_at(1, static_cast<std::int32_t>(position + 1), byte(c));
      write_model(model, position, c);
      ++position;
    }
    ASSERT_EQ(last_position(1), static_cast<std::int32_t>(position)) << step;
    if (step % 97 == 0) {
      ASSERT_EQ(at_end(1), position >= model.size()) << step;
    }
  }
  close_file(1);
  EXPECT_EQ(read_file("mixed"), model);
}

// The block operations of a conversion: one file read only into the program's memory, the other
// written only through room with the last two bytes in front of it, which the program rewrites
// now and then. Both must behave as the single-byte operations do.
TEST_F(FilesTest, BlockTransfersBehaveAsSingleByteOperations) {
  std::mt19937 random(777);
  std::string input(700'000, '\0');
  for (char& c : input) c = static_cast<char>(random());
  write_file("in", input);
  write_file("out", "");
  open_binary("in", 1);
  open_binary("out", 2);
  std::string expected;
  std::size_t read = 0;
  for (;;) {
    const std::span<char> room = write_room_with_back(2, 2, 1 + random() % 200'000);
    if (expected.size() >= 2) {
      ASSERT_GE(room.size(), 4u);
      ASSERT_EQ(std::string_view(room.data(), 2),
                std::string_view(expected).substr(expected.size() - 2));
    }
    const std::span<char> free = room.empty() ? write_room(2) : room.subspan(2);
    const std::size_t want = std::min<std::size_t>(free.size(), 1 + random() % 100'000);
    const std::size_t got = read_into(1, free.first(want));
    ASSERT_EQ(std::string_view(free.data(), got), std::string_view(input).substr(read, got));
    read += got;
    if (got == 0) break;
    // Keep every other byte, and mark the byte before the last one written before.
    std::size_t kept = 0;
    for (std::size_t k = 0; k < got; k += 2) free[kept++] = free[k];
    if (!room.empty() && expected.size() >= 2) {
      room[0] = '#';
      expected[expected.size() - 2] = '#';
    }
    for (std::size_t k = 0; k < got; k += 2) expected += input[read - got + k];
    commit(2, kept);
    ASSERT_EQ(last_position(1), static_cast<std::int32_t>(read));
    ASSERT_EQ(last_position(2), static_cast<std::int32_t>(expected.size()));
  }
  EXPECT_EQ(read, input.size());
  EXPECT_TRUE(at_end(1));
  close_file(1);
  close_file(2);
  EXPECT_EQ(read_file("out"), expected);
}

// read_into stops at the largest position as get_byte does: the byte past it is read, then 63.
// A sparse file makes the way there cheap.
TEST_F(FilesTest, ReadIntoFailsWith63PastTheLargestPosition) {
  const int fd = open((root_ / "big").c_str(), O_CREAT | O_WRONLY, 0644);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(pwrite(fd, "ab", 2, 2147483646), 2);
  ASSERT_EQ(ftruncate(fd, (std::int64_t{1} << 31) + 10), 0);
  close(fd);
  open_binary("big", 1);
  std::vector<char> chunk(1 << 20);
  std::size_t total = 0;
  while (total < 2147483646) {
    total += read_into(
        1, std::span<char>(chunk).first(std::min<std::size_t>(chunk.size(), 2147483646 - total)));
  }
  EXPECT_EQ(last_position(1), 2147483646);
  std::string run(100, '?');
  EXPECT_EQ(read_into(1, run), 1u);  // stops at the largest position
  EXPECT_EQ(run[0], 'a');
  EXPECT_EQ(last_position(1), 2147483647);
  EXPECT_EQ(failure_of([&] { read_into(1, run); }), 63);
  EXPECT_EQ(run[0], 'b');  // the byte past it was read
}

// While the file is written, whatever reached the disk is a prefix of what was written; every end,
// a failure and a stop signal too, then writes every byte.
TEST_F(FilesTest, EveryEndWritesEveryByte) {
  std::string written;
  for (int i = 0; i < 300'000; ++i) written += static_cast<char>('a' + i % 23);
  for (const EndKind kind :
       {EndKind::failure, EndKind::signal, EndKind::break_key, EndKind::normal}) {
    SCOPED_TRACE(static_cast<int>(kind));
    write_file("out", "");
    open_binary("out", 2);
    for (std::size_t i = 0; i < written.size(); ++i) {
      put_bytes(2, byte(written[i]));
      if (i % 4096 == 0) {
        const std::string on_disk = read_file("out");
        ASSERT_EQ(on_disk, written.substr(0, on_disk.size()));
      }
    }
    close_all(kind);
    EXPECT_EQ(read_file("out"), written);
  }
}

// A growing file gets disk space reserved ahead of it. The file never shows it: its length is
// always what has been handed over, and the space past its end is given back at every end.
TEST_F(FilesTest, SpaceReservedAheadNeverShowsAndIsGivenBack) {
  constexpr std::size_t kSize = 3 << 20;  // past the first block, well under one reserve step
  auto pattern = [](std::size_t i) { return static_cast<char>('a' + i % 23); };
  auto allocated = [&](const char* name) {
    struct stat st {};
    EXPECT_EQ(stat((root_ / name).c_str(), &st), 0);
    return std::pair<std::int64_t, std::int64_t>(st.st_size, st.st_blocks * 512);
  };
  // Writes kSize bytes through the block operations, checking the file on the way.
  auto write_document = [&](const char* name) {
    write_file(name, "");
    open_binary(name, 2);
    std::size_t done = 0;
    while (done < kSize) {
      const std::span<char> room = write_room(2);
      const std::size_t count = std::min(room.size(), kSize - done);
      for (std::size_t k = 0; k < count; ++k) room[k] = pattern(done + k);
      commit(2, count);
      done += count;
      const auto [size, space] = allocated(name);
      ASSERT_LE(static_cast<std::size_t>(size), done);
      ASSERT_GE(space, size);
    }
    const std::string on_disk = read_file(name);
    for (std::size_t k = 0; k < on_disk.size(); ++k) ASSERT_EQ(on_disk[k], pattern(k)) << k;
  };
  constexpr std::int64_t kSlack = 1 << 20;
  for (const EndKind kind : {EndKind::normal, EndKind::failure, EndKind::signal}) {
    write_document("out");
    if (kind == EndKind::normal) {
      close_file(2);
    } else {
      close_all(kind);
    }
    const auto [size, space] = allocated("out");
    EXPECT_EQ(static_cast<std::size_t>(size), kSize);
    EXPECT_LT(space, size + kSlack);
  }

  // A full disk in the middle: 61, the bytes up to the limit, no space kept past them.
  constexpr rlim_t kLimit = 2 << 20;
  EXPECT_EQ(in_child([&] {
              signal(SIGXFSZ, SIG_IGN);
              const rlimit limit{kLimit, kLimit};
              setrlimit(RLIMIT_FSIZE, &limit);
              return failure_of([&] { write_document("full"); });
            }),
            61);
  const auto [size, space] = allocated("full");
  EXPECT_EQ(static_cast<rlim_t>(size), kLimit);
  EXPECT_LT(space, size + kSlack);
}

TEST_F(FilesTest, AStopSignalEndsAtTheNextBlock) {
  write_file("out", "");
  install_break_handling();
  open_binary("out", 2);
  std::size_t written = 0;
  raise(SIGTERM);
  bool stopped = false;
  try {
    for (; written < 1'000'000; ++written) put_bytes(2, "x");
  } catch (const ProgramEnd& e) {
    stopped = e.kind == EndKind::signal && e.signal == SIGTERM;
  }
  restore_break_handling();
  EXPECT_TRUE(stopped);
  EXPECT_LT(written, 1'000'000u);
  close_all(EndKind::signal);
  EXPECT_EQ(read_file("out"), std::string(written, 'x'));
}

// The operations of one run in a working folder, as the utility makes them: the input found
// whatever its case, the output created, emptied, reopened and written, the same file under another
// name refused, and a ".." that climbs above the working folder. Gives 0, or the number of the
// first check that failed.
int run_in_working_folder(int here, int above) {
  DeepFolder::write_at(here, "In.Txt", "text");
  DeepFolder::write_at(above, "UP.TXT", "up");
  if (failure_of([] { open_binary("in.txt", 1); }) != 0) return 1;
  ByteString buffer(" ");
  get_byte(1, buffer);
  if (buffer != ByteString("t")) return 2;
  if (failure_of([] { open_output("IN.TXT", 2); }) != 55) return 3;
  if (failure_of([] {
        open_output("out.ws", 2);
        close_file(2);
        open_binary("out.ws", 2);
        put_bytes(2, "ab");
        close_file(2);
      }) != 0) {
    return 4;
  }
  if (DeepFolder::read_at(here, "out.ws") != "ab") return 5;
  if (failure_of([] { open_binary("..\\up.txt", 3); }) != 0) return 6;
  get_byte(3, buffer);
  if (buffer != ByteString("u")) return 7;
  close_all(EndKind::normal);
  return 0;
}

// A working folder whose path is longer than the host takes in one string.
TEST_F(FilesTest, AWorkingFolderOfAnyDepth) {
  const int root = open(root_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  {
    const DeepFolder deep(root, "deep", 0777);
    ASSERT_EQ(fchdir(deep.bottom()), 0);
    const FullName full = make_full_name("x");
    EXPECT_GT(full.text.size(), 4096u);  // the folders' own names, from getcwd
    std::string last_two(1, '\\');
    last_two.append(DeepFolder::kLink.size(), 'D');
    last_two.append("\\X");
    EXPECT_EQ(full.text.substr(full.text.size() - last_two.size()), last_two);
    EXPECT_EQ(run_in_working_folder(deep.bottom(), deep.parent()), 0);
    std::filesystem::current_path(root_);
  }
  close(root);
}

// The same under a folder that an ordinary user may enter but not list: the names of the folders
// above the working folder cannot be found, and their identities stand in for them.
TEST_F(FilesTest, AWorkingFolderOfAnyDepthBelowAFolderThatCannotBeListed) {
  fs::permissions(root_, fs::perms::owner_all | fs::perms::others_exec);
  const int root = open(root_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  {
    const DeepFolder deep(root, "locked", 0333);
    EXPECT_EQ(in_child([&] {
                if (!become_ordinary_user() || fchdir(deep.bottom()) != 0) return 100;
                if (make_full_name("x").text.find('\x01') == std::string::npos) return 101;
                return run_in_working_folder(deep.bottom(), deep.parent());
              }),
              0);
  }
  close(root);
}

// A folder with mode 333 lets an ordinary user enter it and write in it, not list it: a name is
// then taken as typed, in its host spelling.
TEST_F(FilesTest, AFolderThatCannotBeListedTakesTheNameAsTyped) {
  fs::permissions(root_, fs::perms::owner_all | fs::perms::others_exec);
  const fs::path folder = root_ / "w333";
  fs::create_directory(folder);
  fs::create_directory(folder / "Sub");
  fs::permissions(folder / "Sub", fs::perms::all);
  write_file("w333/IN.TXT", "in");
  fs::permissions(folder / "IN.TXT", fs::perms::all);
  fs::permissions(folder, fs::perms::owner_write | fs::perms::owner_exec | fs::perms::group_write |
                              fs::perms::group_exec | fs::perms::others_write |
                              fs::perms::others_exec);
  EXPECT_EQ(in_child([&] {
              if (!become_ordinary_user() || chdir(folder.c_str()) != 0) return 100;
              // A new output is created, emptied, opened again and written.
              if (failure_of([] {
                    open_output("OUT.WS", 2);
                    close_file(2);
                    open_binary("OUT.WS", 2);
                    put_bytes(2, "ok");
                    close_file(2);
                  }) != 0) {
                return 1;
              }
              // An existing file named as the host spells it is found; in another case it is not,
              // since the folder cannot be searched for it.
              if (failure_of([] { open_binary("IN.TXT", 1); }) != 0) return 2;
              close_file(1);
              if (failure_of([] { open_binary("in.txt", 1); }) != 53) return 3;
              // A folder inside that can be listed is searched as always.
              if (failure_of([] { open_output("Sub\\new.ws", 3); }) != 0) return 4;
              close_file(3);
              if (failure_of([] { open_binary("Sub\\NEW.WS", 3); }) != 0) return 5;
              close_file(3);
              if (failure_of([] { open_output("SUB\\x", 4); }) != 76) return 6;
              return 0;
            }),
            0);
  EXPECT_EQ(read_file("w333/OUT.WS"), "ok");
  EXPECT_TRUE(fs::exists(folder / "Sub" / "new.ws"));
  fs::permissions(folder, fs::perms::owner_all);
}

}  // namespace
}  // namespace morvanel
