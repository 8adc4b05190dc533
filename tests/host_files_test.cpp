// The program on real host folders and files: names beyond ASCII typed in a UTF-8 terminal, a
// working folder deeper than a path can name, a folder an ordinary user may write in but not list,
// an input past the largest file position, whose failure keeps every byte written before it, and
// another process racing the program for the name of its output.

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "files/test_support.h"
#include "tests/e2e.h"
#include "tests/name_swapper.h"

namespace morvanel::e2e {
namespace {

using testing_support::kLockStyles;
using testing_support::LockHolder;
using testing_support::LockStyle;
using testing_support::remove_tree;
using testing_support::style_name;

namespace fs = std::filesystem;

const std::string kText = "A first line\r\nand a second.\r\n\r\nA paragraph.\r\n";
const std::string kDocument = "A first line\x8D\nand a second.\r\n\r\nA paragraph.\x8D\n";
const std::string kCompleted = "File Conversion Completed - ";

// The host's names of the entries of a folder.
std::vector<std::string> entries_of(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

// Typed in a UTF-8 terminal, é and É are the code page's bytes: the input is found whatever its
// case, the output created in UTF-8, and a missing name shown in the abort message as typed.
TEST(NamesBeyondAscii, FoundAndCreatedInUtf8) {
  Session s;
  write_file(s.dir() / "CAFÉ.TXT", kText);
  ASSERT_TRUE(answer_dialogue(s, "café.txt", "RÉSUMÉ.WS")) << s.diagnostics();
  ASSERT_EQ(s.wait_exit(), 0) << s.diagnostics();
  EXPECT_TRUE(s.wait_for_text(kCompleted)) << s.screen_text();
  EXPECT_EQ(entries_of(s.dir()), (std::vector<std::string>{"CAFÉ.TXT", "RÉSUMÉ.WS"}));
  EXPECT_EQ(escaped(read_file(s.dir() / "RÉSUMÉ.WS")), escaped(kDocument));
}

// A letter whose other case code page 437 lacks still meets it: typed ï finds Ï, typed è finds
// È, and the output found so is emptied and written under its own name, not created beside it.
TEST(NamesBeyondAscii, ALetterFindsItsOtherCaseOutsideTheCodePage) {
  Session s;
  write_file(s.dir() / "NAÏVE.TXT", kText);
  write_file(s.dir() / "CRÈME.TXT", "old contents, longer than the document will be.........");
  ASSERT_TRUE(answer_dialogue(s, "naïve.txt", "crème.txt")) << s.diagnostics();
  ASSERT_EQ(s.wait_exit(), 0) << s.diagnostics();
  EXPECT_TRUE(s.wait_for_text(kCompleted)) << s.screen_text();
  EXPECT_EQ(entries_of(s.dir()), (std::vector<std::string>{"CRÈME.TXT", "NAÏVE.TXT"}));
  EXPECT_EQ(escaped(read_file(s.dir() / "CRÈME.TXT")), escaped(kDocument));
  EXPECT_EQ(read_file(s.dir() / "NAÏVE.TXT"), kText);
}

TEST(NamesBeyondAscii, AnEntryNoOneCanTypeIsNeverFound) {
  Session s;
  // The code page's own bytes for "CAFÉ.TXT", which are no UTF-8.
  write_file(s.dir() / "CAF\x90.TXT", kText);
  ASSERT_TRUE(answer_dialogue(s, "CAFÉ.TXT", "")) << s.diagnostics();
  ASSERT_EQ(s.wait_exit(), 0) << s.diagnostics();
  EXPECT_TRUE(s.row_is(2, "File CAFÉ.TXT does not exist. - Aborting")) << s.screen_text();
  EXPECT_EQ(entries_of(s.dir()), (std::vector<std::string>{"CAF\x90.TXT"}));
}

// A working folder whose path is over 4,096 bytes long: the shell enters it one folder at a time
// and starts the program there.
TEST(DeepWorkingFolder, AConversionThere) {
  TempDir top;
  const std::string link(200, 'd');
  constexpr int kDepth = 24;
  int fd = open(top.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  std::string enter;
  for (int i = 0; i < kDepth; ++i) {
    ASSERT_EQ(mkdirat(fd, link.c_str(), 0755), 0);
    const int next = openat(fd, link.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    close(fd);
    fd = next;
    enter += "cd -P " + link + " && ";
  }
  const int in = openat(fd, "in.txt", O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
  ASSERT_EQ(write(in, kText.data(), kText.size()), static_cast<ssize_t>(kText.size()));
  close(in);

  SessionOptions options;
  options.dir = top.path();
  options.binary = "/bin/sh";
  options.args = {"-c", enter + "exec " + shell_words(program_command())};
  {
    Session s(options);
    ASSERT_TRUE(answer_dialogue(s, "IN.TXT", "")) << s.diagnostics();
    ASSERT_EQ(s.wait_exit(), 0) << s.diagnostics();
    EXPECT_TRUE(s.wait_for_text(kCompleted)) << s.screen_text();
  }
  const int out = openat(fd, "OUTFILE.WS", O_RDONLY | O_CLOEXEC);
  ASSERT_GE(out, 0) << "no output";
  std::string bytes(1024, '\0');
  const ssize_t got = read(out, bytes.data(), bytes.size());
  close(out);
  bytes.resize(got > 0 ? static_cast<std::size_t>(got) : 0);
  EXPECT_EQ(escaped(bytes), escaped(kDocument));
  close(fd);
  const int top_fd = open(top.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  remove_tree(top_fd, link.c_str());
  close(top_fd);
}

// Mode 333: an ordinary user may enter the folder and create files in it, not list it.
TEST(UnlistableFolder, AnOrdinaryUserConvertsThere) {
  TempDir top;
  fs::permissions(top.path(), fs::perms::owner_all | fs::perms::others_exec);
  const fs::path folder = top.path() / "w333";
  fs::create_directory(folder);
  write_file(folder / "IN.TXT", kText);
  fs::permissions(folder / "IN.TXT", fs::perms::owner_read | fs::perms::owner_write |
                                         fs::perms::group_read | fs::perms::others_read);
  fs::permissions(folder, fs::perms::owner_write | fs::perms::owner_exec |
                              fs::perms::group_write | fs::perms::group_exec |
                              fs::perms::others_write | fs::perms::others_exec);
  // The user runs a copy of the program in a folder it can enter: the build's own folder may lie
  // where only root can go (a clone in /root).
  const fs::path program = top.path() / "morvanel";
  fs::copy_file(binary_path(), program);
  fs::permissions(program, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                               fs::perms::others_read | fs::perms::others_exec);
  SessionOptions options;
  options.dir = folder;
  options.binary = "/usr/bin/setpriv";
  options.args = {"--reuid=65534", "--regid=65534", "--clear-groups"};
  for (const std::string& word : emulated_command(program.string())) options.args.push_back(word);
  {
    Session s(options);
    ASSERT_TRUE(answer_dialogue(s, "IN.TXT", "OUT.WS")) << s.diagnostics();
    ASSERT_EQ(s.wait_exit(), 0) << s.diagnostics();
    EXPECT_TRUE(s.wait_for_text(kCompleted)) << s.screen_text();
  }
  fs::permissions(folder, fs::perms::owner_all);
  EXPECT_EQ(escaped(read_file(folder / "OUT.WS")), escaped(kDocument));
}

// An input of more than 2,147,483,648 bytes: the byte at that position fails with 63 "Bad record
// number" once read, and the output holds every byte written before it, 2,147,483,647 of them.
// The input is sparse: text, zeros (which the conversion copies), text up to the largest
// position, and more behind it.
TEST(LargestPosition, TheFailureKeepsEveryByteWritten) {
  constexpr std::int64_t kLargest = 2'147'483'647;
  const std::string head = "Start_of_the_text";
  const std::string tail = "the_end.XY";
  TempDir dir;
  {
    std::ofstream in(dir.path() / "IN.TXT", std::ios::binary);
    in << head;
  }
  fs::resize_file(dir.path() / "IN.TXT", static_cast<std::uintmax_t>(kLargest + 100));
  {
    std::fstream in(dir.path() / "IN.TXT", std::ios::binary | std::ios::in | std::ios::out);
    in.seekp(kLargest - static_cast<std::int64_t>(tail.size()));
    in << tail << "beyond";
  }
  PlainOptions options;
  options.dir = dir.path();
  options.timeout = 50s;
  const PlainRun run = run_without_terminal("1\rIN.TXT\rOUT.WS\r", options);
  ASSERT_TRUE(run.status.has_value()) << "the program did not end";
  EXPECT_EQ(*run.status, 255);
  EXPECT_NE(run.out.find("\r\nBad record number in line 0 of module MORVANEL at address "),
            std::string::npos)
      << escaped(run.out.substr(run.out.size() > 300 ? run.out.size() - 300 : 0));
  const fs::path output = dir.path() / "OUT.WS";
  ASSERT_EQ(fs::file_size(output), static_cast<std::uintmax_t>(kLargest));
  std::ifstream out(output, std::ios::binary);
  std::string first(head.size(), '\0');
  out.read(first.data(), static_cast<std::streamsize>(first.size()));
  EXPECT_EQ(first, head);
  out.seekg(kLargest - static_cast<std::int64_t>(tail.size()) - 2);
  std::string last(tail.size() + 2, '\0');
  out.read(last.data(), static_cast<std::streamsize>(last.size()));
  EXPECT_EQ(escaped(last), escaped(std::string(2, '\0') + tail));
  out.close();
  fs::remove(output);
}

// Another program holds a lock of either kind: an exclusive one on the input takes the abort path
// (its open is refused, under the error trap); one of either sort on the output ends with the
// failure report for 70 "Permission denied", and the output keeps its bytes.
TEST(LocksOfAnotherProgram, EitherKindOnTheInputOrTheOutputIsRespected) {
  struct Row {
    const char* locked;
    LockKind held;
  };
  constexpr Row kRows[] = {{"IN.TXT", LockKind::exclusive},
                           {"OUT.WS", LockKind::exclusive},
                           {"OUT.WS", LockKind::shared}};
  const std::string kOldOutput = "old bytes of the output\r\n";
  for (const LockStyle style : kLockStyles) {
    for (const Row& row : kRows) {
      SCOPED_TRACE(std::string(style_name(style)) + " lock on " + row.locked);
      TempDir dir;
      write_file(dir.path() / "IN.TXT", kText);
      write_file(dir.path() / "OUT.WS", kOldOutput);
      const LockHolder holder(dir.path() / row.locked, row.held, style);
      PlainOptions options;
      options.dir = dir.path();
      const PlainRun run = run_without_terminal("1\rIN.TXT\rOUT.WS\r", options);
      ASSERT_TRUE(run.status.has_value()) << "the program did not end";
      if (std::string_view(row.locked) == "IN.TXT") {
        EXPECT_EQ(*run.status, 0);
        EXPECT_NE(run.out.find("File IN.TXT does not exist. - Aborting"), std::string::npos)
            << escaped(run.out);
      } else {
        EXPECT_EQ(*run.status, 255);
        EXPECT_NE(run.out.find("\r\nPermission denied in line 0 of module MORVANEL at address "),
                  std::string::npos)
            << escaped(run.out);
      }
      EXPECT_EQ(read_file(dir.path() / "IN.TXT"), kText);
      EXPECT_EQ(read_file(dir.path() / "OUT.WS"), kOldOutput);
    }
  }
}

// Another process swaps OUT.WS between a hard link to the input and one to a decoy as fast as it
// can, while the program converts IN.TXT into OUT.WS again and again. Whenever the program opens
// OUT.WS, the name reaches one of the two: the decoy, which then holds the document; or the input,
// which is open already, so the run ends with the failure report for 55 "File already open" and
// writes nothing. The input never changes, whichever file the name reaches at any moment.
TEST(OutputNameRace, TheInputIsNeverWrittenAndTheDecoyIsTheDocument) {
#if defined(MORVANEL_POSIX_ONLY)
  constexpr int kNativeRuns = 100;
#else
  constexpr int kNativeRuns = 200;
#endif
  // Fewer where each run starts an emulator (a cross build under qemu-user).
  const int runs = program_command().size() > 1 ? 40 : kNativeRuns;
  const std::string old_decoy =
      "old bytes of the decoy, longer than the document " + std::string(200, 'o') + "\r\n";
  TempDir dir;
  write_file(dir.path() / "IN.TXT", kText);
  write_file(dir.path() / "DECOY.WS", old_decoy);
  NameSwapper swapper(dir.path(), "OUT.WS", "IN.TXT", "DECOY.WS");
  // Once the name is there it is always there: a run never creates a file of its own.
  for (int i = 0; i < 1000 && !fs::exists(dir.path() / "OUT.WS"); ++i) {
    std::this_thread::sleep_for(1ms);
  }
  ASSERT_TRUE(fs::exists(dir.path() / "OUT.WS"));

  int converted = 0;
  int refused = 0;
  for (int run = 0; run < runs && !testing::Test::HasFailure(); ++run) {
    SCOPED_TRACE("run " + std::to_string(run));
    write_file(dir.path() / "DECOY.WS", old_decoy);
    PlainOptions options;
    options.dir = dir.path();
    const PlainRun result = run_without_terminal("1\rIN.TXT\rOUT.WS\r", options);
    ASSERT_TRUE(result.status.has_value()) << "the program did not end";
    ASSERT_EQ(escaped(read_file(dir.path() / "IN.TXT")), escaped(kText)) << "the input was written";
    const std::string decoy = read_file(dir.path() / "DECOY.WS");
    if (*result.status == 0) {
      EXPECT_NE(result.out.find(kCompleted), std::string::npos) << escaped(result.out);
      EXPECT_EQ(escaped(decoy), escaped(kDocument));
      ++converted;
    } else {
      EXPECT_EQ(*result.status, 255);
      EXPECT_NE(result.out.find("\r\nFile already open in line 0 of module MORVANEL at address "),
                std::string::npos)
          << escaped(result.out);
      EXPECT_EQ(escaped(decoy), escaped(old_decoy)) << "a refused run wrote the decoy";
      ++refused;
    }
  }
  ASSERT_TRUE(swapper.running()) << "the swapping process ended";
  // Both ways came, so the name was raced for indeed (each takes about half the runs).
  EXPECT_GT(converted, 0);
  EXPECT_GT(refused, 0);
  RecordProperty("converted", converted);
  RecordProperty("refused", refused);
  std::printf("%d runs converted into the decoy, %d refused with 55\n", converted, refused);
}

}  // namespace
}  // namespace morvanel::e2e
