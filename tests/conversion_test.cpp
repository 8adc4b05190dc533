// The conversion as a user meets it: a document converted through the screens and compared byte
// for byte, the abort message for an input that cannot be opened, an output that names the input
// (55, the input untouched), a full disk (61, the output a prefix of the document), an old longer
// output file, an empty input. Then conversions driven through pipes with no terminal.

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <regex>
#include <string>
#include <string_view>
#include <vector>

#include "failures/address_sanitizer.h"
#include "tests/e2e.h"
#include "tests/screen_texts.h"

namespace morvanel::e2e {
namespace {

namespace fs = std::filesystem;

const std::string kWorking(screen_texts::kWorking);
const std::string kCompleted(screen_texts::kCompletedHead);

// A document of a few paragraphs and what the conversion makes of it.
const std::string kText =
    "  The first paragraph runs\r\n"
    "over two lines,   with  blanks.\r\n"
    "\r\n"
    "A second one\r\n"
    "   \r\n"
    "and a third, after a line of blanks.\r\n"
    "\x8D\x1A\t\r\n";
const std::string kDocument =
    "The first paragraph runs\x8D\n"
    "over two lines, with blanks.\r\n"
    "\r\n"
    "A second one\r\n"
    "\r\n"
    "and a third, after a line of blanks.\x8D\n"
    "\x8D\x1A\t\x8D\n";

TEST(Conversion, ADocumentThroughTheScreens) {
  Session s;
  write_file(s.dir() / "Letter.txt", kText);
  ASSERT_TRUE(answer_dialogue(s, "letter.txt", "letter.ws")) << s.diagnostics();
  ASSERT_EQ(s.wait_exit(), 0) << s.diagnostics();
  EXPECT_TRUE(s.row_is(11, kWorking)) << s.screen_text();
  EXPECT_TRUE(s.row_blank(12)) << s.screen_text();
  EXPECT_EQ(s.row_trimmed(13).rfind(kCompleted, 0), 0u) << s.screen_text();
  EXPECT_EQ(escaped(read_file(s.dir() / "letter.ws")), escaped(kDocument));
  EXPECT_EQ(read_file(s.dir() / "Letter.txt"), kText);
}

TEST(Conversion, TheOutputNameDefaultsToOutfileWs) {
  Session s;
  write_file(s.dir() / "IN.TXT", kText);
  ASSERT_TRUE(answer_dialogue(s, "IN.TXT", "")) << s.diagnostics();
  ASSERT_EQ(s.wait_exit(), 0) << s.diagnostics();
  EXPECT_EQ(escaped(read_file(s.dir() / "OUTFILE.WS")), escaped(kDocument));
}

struct AbortCase {
  std::string test_name;
  std::string typed;
};
// Test names show the case, not the bytes of the struct.
void PrintTo(const AbortCase& c, std::ostream* os) { *os << c.test_name; }

class ConversionAbort : public ::testing::TestWithParam<AbortCase> {};

// Every failure to open the input takes this path, whatever the failure: a name the rules refuse,
// a device word, a folder, another drive. The screen is cleared, then an empty line, the message
// with the name as typed, an empty line; the normal end; no file is left behind. A name of the
// control glyphs that no key takes (♪ 0x0D and ◙ 0x0A, the bytes of Enter and Ctrl+J, • 0x07 the
// bell's, ♂ 0x0B, ♀ 0x0C, ∟ ↔ ▲ ▼ 0x1C to 0x1F) shows them as glyphs on the message's one row:
// no line break, no bell.
TEST_P(ConversionAbort, ClearedScreenAndMessage) {
  Session s;
  ASSERT_TRUE(answer_dialogue(s, GetParam().typed, "")) << s.diagnostics();
  ASSERT_EQ(s.wait_exit(), 0) << s.diagnostics();
  EXPECT_TRUE(s.row_blank(1)) << s.screen_text();
  EXPECT_TRUE(s.row_is(2, "File " + GetParam().typed + " does not exist. - Aborting"))
      << s.screen_text();
  for (int row = 3; row <= 24; ++row) EXPECT_TRUE(s.row_blank(row)) << row << s.screen_text();
  EXPECT_EQ(s.bell_count(), 0);
  EXPECT_TRUE(fs::is_empty(s.dir())) << "a file was left behind";
}

INSTANTIATE_TEST_SUITE_P(Names, ConversionAbort,
                         ::testing::Values(AbortCase{"Missing", "nothere.txt"},
                                           AbortCase{"Empty", ""},
                                           AbortCase{"LowerCaseWithFolder", "c:nodir\\missing.doc"},
                                           AbortCase{"BadName", "a+b"},
                                           AbortCase{"Wildcard", "*.TXT"},
                                           AbortCase{"ParentFolder", ".."},
                                           AbortCase{"Keyboard", "KYBD:"},
                                           AbortCase{"Pipe", "PIPE:"},
                                           AbortCase{"Printer", "LPT1:"},
                                           AbortCase{"OtherDrive", "D:A.TXT"},
                                           AbortCase{"NoteAndSquare", "a♪b◙c"},
                                           AbortCase{"EveryGlyphNoKeyTakes", "◙♪•♂♀∟↔▲▼"}),
                         [](const auto& test) { return test.param.test_name; });

// Too few descriptors: an input whose open is refused for that takes the abort message too (status
// 0, nothing written), and an output's is the failure report for 67. The limit goes up from one
// at which the program starts at all until the conversion runs; the ends met on the way are the
// abort message, then the report, then the conversion, each at least once and in that order.
TEST(Conversion, TooManyFilesForTheInputIsTheAbortMessageForTheOutput67) {
  if (kAddressSanitizer) {
    // The sanitizer's runtime needs descriptors of its own to check memory (a pipe), and with
    // none left it reports a fault that is none.
    GTEST_SKIP() << "the sanitizer's runtime needs descriptors beyond the program's";
  }
  enum class End { abort, report, completed };
  std::vector<End> ends;
  for (int limit = 4; limit <= 256 && (ends.empty() || ends.back() != End::completed); ++limit) {
    SCOPED_TRACE("at most " + std::to_string(limit) + " descriptors");
    SessionOptions options;
    options.binary = "/usr/bin/prlimit";
    options.args = {"--nofile=" + std::to_string(limit), binary_path()};
    Session s(options);
    write_file(s.dir() / "IN.TXT", kText);
    if (!answer_dialogue(s, "IN.TXT", "OUT.WS")) {
      // Too few for the program (or its loader) to start: only below every limit that ends.
      ASSERT_TRUE(ends.empty() && s.wait_exit().has_value()) << s.diagnostics();
      continue;
    }
    const auto shows = [&](std::string_view text) {
      for (int row = 1; row <= s.rows(); ++row) {
        if (s.row_text(row).find(text) != std::string::npos) return true;
      }
      return false;
    };
    const std::string abort = screen_texts::abort_line("IN.TXT");
    const std::string report = "Too many files" + std::string(screen_texts::kReportMiddle);
    ASSERT_TRUE(s.wait_for([&] { return shows(abort) || shows(report) || shows(kCompleted); },
                           "an end of the conversion"));
    if (shows(abort)) {
      EXPECT_EQ(s.wait_exit(), 0) << s.diagnostics();
      EXPECT_TRUE(s.row_is(2, abort)) << s.screen_text();
      EXPECT_FALSE(fs::exists(s.dir() / "OUT.WS"));
      ends.push_back(End::abort);
    } else if (shows(report)) {
      EXPECT_EQ(answer_key_wait(s), 255) << s.diagnostics();
      EXPECT_EQ(read_file(s.dir() / "OUT.WS"), "");
      ends.push_back(End::report);
    } else {
      EXPECT_EQ(s.wait_exit(), 0) << s.diagnostics();
      EXPECT_EQ(escaped(read_file(s.dir() / "OUT.WS")), escaped(kDocument));
      ends.push_back(End::completed);
    }
    EXPECT_EQ(read_file(s.dir() / "IN.TXT"), kText);
  }
  std::string met;
  for (const End end : ends) met += "arc"[static_cast<int>(end)];
  EXPECT_TRUE(std::regex_match(met, std::regex("a+r+c"))) << "ends met, one a limit: " << met;
}

// Without a terminal: the program reads the answers from a pipe and writes to a pipe.
PlainRun convert_through_pipes(const TempDir& dir, const std::string& input_name,
                               const std::string& output_name) {
  PlainOptions options;
  options.dir = dir.path();
  return run_without_terminal("1\r" + input_name + "\r" + output_name + "\r", options);
}

TEST(ConversionThroughPipes, ADocument) {
  TempDir dir;
  dir.write_file("IN.TXT", kText);
  const PlainRun run = convert_through_pipes(dir, "in.txt", "OUT.WS");
  ASSERT_TRUE(run.status.has_value()) << escaped(run.out);
  EXPECT_EQ(*run.status, 0) << escaped(run.out);
  EXPECT_NE(run.out.find(kWorking + "\r\n\r\n" + kCompleted), std::string::npos)
      << escaped(run.out);
  EXPECT_EQ(escaped(dir.read_file("OUT.WS")), escaped(kDocument));
}

TEST(ConversionThroughPipes, AnOldLongerOutputHoldsExactlyTheNewDocument) {
  TempDir dir;
  dir.write_file("IN.TXT", kText);
  dir.write_file("OUT.WS", std::string(10 * kText.size(), 'z'));
  const PlainRun run = convert_through_pipes(dir, "IN.TXT", "out.ws");
  EXPECT_EQ(run.status, 0) << escaped(run.out);
  EXPECT_EQ(escaped(dir.read_file("OUT.WS")), escaped(kDocument));
  EXPECT_FALSE(fs::exists(dir.path() / "out.ws"));  // the existing file was found, whatever case
}

TEST(ConversionThroughPipes, AnEmptyInputGivesAnEmptyOutput) {
  TempDir dir;
  dir.write_file("EMPTY", "");
  const PlainRun run = convert_through_pipes(dir, "EMPTY", "OUT.WS");
  EXPECT_EQ(run.status, 0) << escaped(run.out);
  EXPECT_NE(run.out.find(kCompleted), std::string::npos) << escaped(run.out);
  ASSERT_TRUE(fs::exists(dir.path() / "OUT.WS"));
  EXPECT_EQ(fs::file_size(dir.path() / "OUT.WS"), 0u);
}

TEST(ConversionThroughPipes, TheAbortMessage) {
  TempDir dir;
  const PlainRun run = convert_through_pipes(dir, "nothere.txt", "");
  EXPECT_EQ(run.status, 0) << escaped(run.out);
  EXPECT_NE(run.out.find("\r\nFile nothere.txt does not exist. - Aborting\r\n"), std::string::npos)
      << escaped(run.out);
  EXPECT_TRUE(fs::is_empty(dir.path()));
}

// An output name that reaches the input file, by another spelling or through a link: the failure
// report for 55, and the input keeps every byte.
TEST(ConversionThroughPipes, AnOutputThatIsTheInputIs55) {
  TempDir dir;
  dir.write_file("IN.TXT", kText);
  fs::create_directory(dir.path() / "sub");
  fs::create_symlink(dir.path() / "IN.TXT", dir.path() / "link.ws");
  fs::create_hard_link(dir.path() / "IN.TXT", dir.path() / "hard.ws");
  for (const std::string output : {"in.txt", ".\\sub\\..\\In.Txt", "LINK.WS", "hard.ws"}) {
    SCOPED_TRACE(output);
    const PlainRun run = convert_through_pipes(dir, "IN.TXT", output);
    EXPECT_EQ(run.status, 255) << escaped(run.out);
    EXPECT_NE(run.out.find("\r\nFile already open in line 0 of module MORVANEL at address "),
              std::string::npos)
        << escaped(run.out);
    EXPECT_EQ(run.out.find(kCompleted), std::string::npos) << escaped(run.out);
    EXPECT_EQ(dir.read_file("IN.TXT"), kText);
  }
}

// A file size limit stands for a full disk: the failure report for 61, and the output holds what
// was written before, a prefix of the document.
TEST(Conversion, AFullDiskIs61AndKeepsAPrefix) {
  std::string text;
  for (int i = 0; i < 20000; ++i) text += "Line " + std::to_string(i) + " of a long  document\r\n";
  TempDir out_dir;
  SessionOptions options;
  options.binary = "/usr/bin/prlimit";
  options.args = {"--fsize=200000", binary_path()};
  options.stdout_file = out_dir.path() / "screen.out";
  Session s(options);
  write_file(s.dir() / "IN.TXT", text);
  // The prompts go to the file; each is waited for there before its answer is typed.
  ASSERT_TRUE(answer_dialogue(s, "IN.TXT", "OUT.WS"));
  EXPECT_EQ(s.wait_exit(), 255) << s.diagnostics();
  const std::string report = s.stdout_bytes();
  EXPECT_NE(report.find("\r\nDisk full in line 0 of module MORVANEL at address "),
            std::string::npos)
      << escaped(report.substr(report.size() > 400 ? report.size() - 400 : 0));
  EXPECT_EQ(report.find(kCompleted), std::string::npos);

  std::string expected;
  for (int i = 0; i < 20000; ++i)
    expected += "Line " + std::to_string(i) + " of a long document\x8D\n";
  const std::string out = read_file(s.dir() / "OUT.WS");
  EXPECT_GT(out.size(), 0u);
  EXPECT_LE(out.size(), 200000u);
  EXPECT_EQ(out, expected.substr(0, out.size()));
}

}  // namespace
}  // namespace morvanel::e2e
