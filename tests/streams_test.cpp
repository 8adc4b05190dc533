// Closed standard streams. A shell's `>&-` or `<&-` starts the program with a standard descriptor
// closed; the files the program opens must never take its place, so neither the screen output
// nor a failure report can land in the input file, and a closed standard input reads as an
// empty one.

#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>
#include <string>
#include <vector>

#include "tests/e2e.h"

namespace morvanel::e2e {
namespace {

const std::string kText = "First line\r\nsecond line\r\n\r\nA paragraph.\r\n";

struct ClosedCase {
  const char* name;
  std::vector<int> closed;
  const char* script;  // the keys, through a pipe
  const char* message;  // the failure the script meets
};

// Each script opens IN.TXT as the first file of the run and then fails before anything is
// written: the output names the input (55), or lies in a folder that does not exist (76).
const ClosedCase kClosedCases[] = {
    {"StdoutClosedSameFile", {1}, "1\rIN.TXT\rIN.TXT\r", "File already open"},
    {"StdoutClosedMissingFolder", {1}, "1\rIN.TXT\rNOWHERE\\OUT.WS\r", "Path not found"},
    {"StderrClosedSameFile", {2}, "1\rIN.TXT\rIN.TXT\r", "File already open"},
    {"BothClosedSameFile", {1, 2}, "1\rIN.TXT\rIN.TXT\r", "File already open"},
    {"BothClosedMissingFolder", {1, 2}, "1\rIN.TXT\rNOWHERE\\OUT.WS\r", "Path not found"},
};

void PrintTo(const ClosedCase& c, std::ostream* out) { *out << c.name; }

class ClosedStandardStream : public ::testing::TestWithParam<ClosedCase> {};

TEST_P(ClosedStandardStream, TheInputFileIsNeverWritten) {
  const ClosedCase& c = GetParam();
  TempDir dir;
  dir.write_file("IN.TXT", kText);
  PlainOptions options;
  options.dir = dir.path();
  options.closed_fds = c.closed;
  const PlainRun run = run_without_terminal(c.script, options);
  EXPECT_EQ(run.status, 255) << escaped(run.out);
  EXPECT_EQ(dir.read_file("IN.TXT"), kText);
  // Standard output, where it is open, carries the report.
  const bool stdout_open = std::find(c.closed.begin(), c.closed.end(), 1) == c.closed.end();
  if (stdout_open) {
    EXPECT_NE(run.out.find(c.message), std::string::npos) << escaped(run.out);
  }
}

std::string case_name(const ::testing::TestParamInfo<ClosedCase>& param) {
  return param.param.name;
}
INSTANTIATE_TEST_SUITE_P(Cases, ClosedStandardStream, ::testing::ValuesIn(kClosedCases), case_name);

// A closed standard input is an input that has ended: the selection field meets its end at once.
TEST(ClosedStandardStream, ClosedStandardInputEndsAtTheFirstField) {
  PlainOptions options;
  options.closed_fds = {0};
  const PlainRun run = run_without_terminal("", options);
  EXPECT_EQ(run.status, 255);
  EXPECT_NE(run.out.find("Input past end of file"), std::string::npos) << escaped(run.out);
}

// In a terminal with standard input and output closed, the program draws on its terminal and its
// keyboard is the closed standard input: it ends at the first field, and what is typed at the
// terminal meanwhile opens no file.
TEST(ClosedStandardStream, InATerminalWithInputAndOutputClosed) {
  SessionOptions options;
  options.closed_fds = {0, 1};
  Session s(options);
  write_file(s.dir() / "IN.TXT", kText);
  s.type("1\rIN.TXT\rIN.TXT\r");
  EXPECT_EQ(s.wait_exit(), 255) << s.diagnostics();
  EXPECT_EQ(read_file(s.dir() / "IN.TXT"), kText);
  EXPECT_TRUE(same_termios(s.termios_before(), s.termios_after()));
}

}  // namespace
}  // namespace morvanel::e2e
