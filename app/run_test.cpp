/*
 * Runs whole conversions on files in a temporary folder and checks how each one ends, what the
 * screen shows and what is left on disk. Each run takes place in a forked child, which sends its
 * end kind, its number and 24 screen rows through a pipe as lines of text. The parent turns them
 * back into an Outcome and checks that, while the files are compared through the folder both
 * processes share.
 */
#include "app/run.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "console/console.h"
#include "failures/failures.h"
#include "files/test_support.h"
#include "numbers/clock_test_support.h"
#include "tests/screen_texts.h"

namespace morvanel {
namespace {

namespace fs = std::filesystem;

// How a run ended and what the screen showed.
struct Outcome {
  EndKind kind = EndKind::normal;
  int number = 0;
  std::vector<std::string> rows;  // rows 1 to 24, trailing blanks removed
};

std::string trimmed(std::string row) {
  while (!row.empty() && row.back() == ' ') row.pop_back();
  return row;
}

// Runs the conversion in a forked child, on a console model and a clock that reads 10:00:00.00
// and then 10:01:15.00, and brings back its end and its screen. A child keeps the one error trap
// of each run apart from the others.
Outcome run_in_child(const std::string& input_name, const std::string& output_name) {
  int channel[2];
  EXPECT_EQ(pipe(channel), 0);
  const pid_t pid = fork();
  if (pid == 0) {
    close(channel[0]);
    Console screen;
    install_console(&screen);
    int reading = 0;
    // Readings after the first all give the later time, so the run measures 75 seconds, shown as 1
    // min 15 sec.
    testing_support::ScriptedClock clock([&reading] {
      return reading++ == 0 ? ClockReading{10, 0, 0, 0} : ClockReading{10, 1, 15, 0};
    });
    ProgramEnd end;
    // The call never returns: a run ends by throwing ProgramEnd, caught here so that the child can
    // still send its report.
    try {
      run_conversion(ByteString(input_name), ByteString(output_name));
    } catch (const ProgramEnd& e) {
      end = e;
    }
    std::string report =
        std::to_string(static_cast<int>(end.kind)) + "\n" + std::to_string(end.number) + "\n";
    for (int row = 1; row <= 24; ++row) report += trimmed(screen.row_text(row)) + "\n";
    const char* p = report.data();
    std::size_t left = report.size();
    // write may take only part of the report, so the loop goes on from where it stopped; an error
    // makes the child exit with 1, which fails the parent's status check.
    while (left > 0) {
      const ssize_t wrote = write(channel[1], p, left);
      if (wrote <= 0) _exit(1);
      p += wrote;
      left -= static_cast<std::size_t>(wrote);
    }
    // _exit skips the exit handlers and the buffered output copied by fork, so the child does not
    // repeat test output.
    _exit(0);
  }
  // While the parent held its own copy of the write end, read would never see the end of the data
  // and the loop below would hang.
  close(channel[1]);
  std::string report;
  char buffer[4096];
  ssize_t got;
  while ((got = read(channel[0], buffer, sizeof buffer)) > 0) report.append(buffer, got);
  close(channel[0]);
  int status = 0;
  // Waiting comes after the pipe is drained, since a child blocked on a full pipe could not exit.
  waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  Outcome outcome;
  std::istringstream lines(report);
  std::string line;
  std::getline(lines, line);
  outcome.kind = static_cast<EndKind>(std::stoi(line));
  std::getline(lines, line);
  outcome.number = std::stoi(line);
  while (std::getline(lines, line)) outcome.rows.push_back(line);
  // Pads a short report so that indexes 0 to 23 stay valid; rows[0] is screen row 1.
  outcome.rows.resize(24);
  return outcome;
}

const std::string kWorking(screen_texts::kWorking);

class RunTest : public testing_support::WorkInTempFolder {
 protected:
  RunTest() : WorkInTempFolder("run-") {}
};

TEST_F(RunTest, ConvertsAndReportsTheTime) {
  write_file("in.txt", "ab\r\ncd\r\n\r\n  ef  gh\r\n");
  write_file("OUT.WS", std::string(100, 'z'));  // longer than the new document
  // Both names differ in case from the files on disk, yet the run must find and reuse those files.
  const Outcome o = run_in_child("IN.TXT", "out.ws");
  EXPECT_EQ(o.kind, EndKind::normal);
  EXPECT_EQ(o.rows[0], kWorking);
  EXPECT_EQ(o.rows[1], "");
  EXPECT_EQ(o.rows[2], "            File Conversion Completed -  1 min   15 sec");
  // A lone CR/LF becomes 8D 0A, the double pair stays, and blanks are dropped at the line start
  // and cut to one between words.
  EXPECT_EQ(read_file("OUT.WS"), "ab\x8D\ncd\r\n\r\nef gh\x8D\n");
  EXPECT_EQ(read_file("in.txt"), "ab\r\ncd\r\n\r\n  ef  gh\r\n");
}

TEST_F(RunTest, AReadOnlyOrEmptyInputConvertsNormally) {
  write_file("empty", "");
  Outcome o = run_in_child("empty", "out");
  EXPECT_EQ(o.kind, EndKind::normal);
  EXPECT_TRUE(fs::exists(root_ / "out"));
  EXPECT_EQ(fs::file_size(root_ / "out"), 0u);

  write_file("ro", "a\r\n");
  fs::permissions(root_ / "ro", fs::perms::owner_read);
  o = run_in_child("ro", "out");
  EXPECT_EQ(o.kind, EndKind::normal);
  EXPECT_EQ(read_file("out"), "a\x8D\n");
}

// Every failure while the input opens takes the abort path; nothing is created.
TEST_F(RunTest, TheAbortPath) {
  fs::create_directory(root_ / "dir");
  const std::pair<const char*, const char*> cases[] = {
      {"nothere.txt", "File nothere.txt does not exist. - Aborting"},
      {"", "File  does not exist. - Aborting"},
      {"dir", "File dir does not exist. - Aborting"},
      {"bad+name", "File bad+name does not exist. - Aborting"},
      {"x:\\a", "File x:\\a does not exist. - Aborting"},
      {"scrn:", "File scrn: does not exist. - Aborting"},
  };
  for (const auto& [name, message] : cases) {
    SCOPED_TRACE(name);
    const Outcome o = run_in_child(name, "OUTFILE.WS");
    // The abort path counts as a normal end, so the message is what tells it from a successful
    // run.
    EXPECT_EQ(o.kind, EndKind::normal);
    EXPECT_EQ(o.rows[0], "");  // the screen was cleared: the working line is gone
    EXPECT_EQ(o.rows[1], message);
    for (int row = 2; row < 24; ++row) EXPECT_EQ(o.rows[row], "") << row;
  }
  EXPECT_FALSE(fs::exists(root_ / "nothere.txt"));
  EXPECT_FALSE(fs::exists(root_ / "OUTFILE.WS"));
}

TEST_F(RunTest, FailuresAfterTheTrapEndWithTheirNumber) {
  write_file("in.txt", "keep\r\n");
  fs::create_directory(root_ / "dir");
  const std::pair<const char*, int> cases[] = {
      {"IN.TXT", 55}, {"dir", 75},   {"nodir\\out", 76}, {"a;b", 64},
      {"kybd:", 54},  {"pipe:", 80}, {"scrn:", 54},  // opens for writing, then fails for byte
                                                     // access
  };
  for (const auto& [name, number] : cases) {
    SCOPED_TRACE(name);
    const Outcome o = run_in_child("in.txt", name);
    EXPECT_EQ(o.kind, EndKind::failure);
    EXPECT_EQ(o.number, number);
    EXPECT_EQ(o.rows[0], kWorking);
  }
  // The first case names this same file in capitals as the output; it must fail before the file is
  // emptied.
  EXPECT_EQ(read_file("in.txt"), "keep\r\n");
}

}  // namespace
}  // namespace morvanel
