// The end of a conversion as a user sees it: the completion line with the time the conversion
// took, on the row below the empty line that follows the working line, then one empty line and
// the normal end. Then the same with standard output redirected to a file.

#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "tests/e2e.h"
#include "tests/screen_texts.h"

namespace morvanel::e2e {
namespace {

using screens::kInputPrompt;
using screens::kOutputPrompt;

const std::string kInput = std::string(kInputPrompt) + std::string(screen_texts::kQuestionMark);
const std::string kOutput = std::string(kOutputPrompt) + std::string(screen_texts::kQuestionMark);
const std::string kWorking(screen_texts::kWorking);
// The head, then a blank or "-" in the sign position, then any time text, ending in " sec".
const std::regex kCompletion("^" + std::string(screen_texts::kCompletedHead) + "( |-).*( sec)$");

// A few paragraphs of text, so that the conversion has something to do.
std::string sample_text() {
  std::string text;
  for (int i = 0; i < 200; ++i) {
    text += "The quick brown fox jumps over the lazy dog,\r\n";
    text += "  and   runs on.\r\n\r\n";
  }
  return text;
}

// Answers the dialogue: selection 1, the input name, and Enter for the output name.
void convert(Session& s, const std::string& input_name) {
  ASSERT_TRUE(answer_dialogue(s, input_name, ""));
}

TEST(Report, CompletionLineOnRow13ThenAnEmptyLine) {
  Session s;
  write_file(s.dir() / "IN.TXT", sample_text());
  convert(s, "IN.TXT");
  ASSERT_FALSE(::testing::Test::HasFatalFailure()) << s.diagnostics();
  EXPECT_EQ(s.wait_exit(), 0) << s.diagnostics();

  EXPECT_TRUE(s.row_is(8, kInput + "IN.TXT"));
  EXPECT_TRUE(s.row_is(9, kOutput));
  EXPECT_TRUE(s.row_blank(10)) << s.screen_text();
  EXPECT_TRUE(s.row_is(11, kWorking));
  EXPECT_TRUE(s.row_blank(12)) << s.screen_text();
  EXPECT_TRUE(std::regex_match(s.row_trimmed(13), kCompletion)) << s.screen_text();
  for (int r = 14; r <= 24; ++r) EXPECT_TRUE(s.row_blank(r)) << r << "\n" << s.screen_text();
  EXPECT_FALSE(read_file(s.dir() / "OUTFILE.WS").empty()) << "no document written";
}

TEST(Report, RedirectedOutputHoldsTheCompletionLineAndAnEmptyLine) {
  TempDir out_dir;
  SessionOptions options;
  options.stdout_file = out_dir.path() / "run.out";
  Session s(options);
  write_file(s.dir() / "IN.TXT", sample_text());
  // The prompts go to the file; the typing is echoed on the screen. The prompts are waited for
  // in the file.
  ASSERT_TRUE(answer_dialogue(s, "IN.TXT", ""));
  EXPECT_EQ(s.wait_exit(), 0) << s.diagnostics();

  const std::string out = s.stdout_bytes();
  // The last two lines of the output: the completion line and an empty line, each ending in
  // CR LF, and nothing after them.
  ASSERT_GE(out.size(), 4u) << escaped(out);
  ASSERT_EQ(out.substr(out.size() - 4), "\r\n\r\n") << escaped(out);
  const std::size_t line_start = out.rfind("\r\n", out.size() - 5);
  ASSERT_NE(line_start, std::string::npos) << escaped(out);
  const std::string line = out.substr(line_start + 2, out.size() - 4 - (line_start + 2));
  EXPECT_TRUE(std::regex_match(line, kCompletion)) << escaped(line);
  EXPECT_NE(out.find(kWorking + "\r\n\r\n" + line), std::string::npos) << escaped(out);
}

}  // namespace
}  // namespace morvanel::e2e
