// Faults and signals, end to end: every way the program can end gives the terminal back as it
// found it; a conversion cut short by a signal or a full disk leaves every byte it had written
// (the start of the finished document) and an untouched input; a standard output without a
// reader changes nothing.
//
// The finished document is computed by the plain byte-by-byte model of the conversion
// (app/filter_model.h), independent of the program's block filter, and each output file is
// compared with it.

#include <signal.h>
#include <sys/types.h>
#include <termios.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <ostream>
#include <regex>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "app/filter_model.h"
#include "tests/e2e.h"
#include "tests/screen_texts.h"

namespace morvanel::e2e {
namespace {

namespace fs = std::filesystem;
using namespace std::string_literals;

const std::string kWorking(screen_texts::kWorking);
const std::string kCompleted(screen_texts::kCompletedHead);

// Whether the output file is the document of the input file (whole), or the bytes the conversion
// had written when it was cut short: a prefix of the document, except that its last line end may
// still be the soft return (8D 0A, or 8D with its line feed still to come) that the next, empty
// line would have turned into a hard return (the back-patch that did not come). Both files are streamed, so inputs of hundreds of MiB need
// no copy in memory.
::testing::AssertionResult output_matches(const fs::path& input, const fs::path& output,
                                          bool whole) {
  std::error_code error;
  const std::uintmax_t output_size = fs::file_size(output, error);
  if (error) return ::testing::AssertionFailure() << "no output file " << output;
  std::ifstream in(input, std::ios::binary);
  std::ifstream out(output, std::ios::binary);
  if (!in || !out) return ::testing::AssertionFailure() << "cannot read the files";

  constexpr std::size_t kChunk = 1 << 20;
  std::vector<char> chunk(kChunk);
  std::vector<char> got(kChunk);
  FilterModel model;
  std::uintmax_t checked = 0;
  std::uintmax_t document_size = 0;
  bool input_done = false;
  for (;;) {
    if (!input_done) {
      in.read(chunk.data(), static_cast<std::streamsize>(kChunk));
      const auto n = static_cast<std::size_t>(in.gcount());
      if (n == 0) input_done = true;
      model.push(std::string_view(chunk.data(), n));
      if (input_done) model.finish();
    }
    const std::string document = model.take();
    const std::size_t ready = document.size();
    document_size += ready;
    std::size_t done = 0;
    while (done < ready && checked < output_size) {
      const auto count = static_cast<std::size_t>(
          std::min<std::uintmax_t>({ready - done, kChunk, output_size - checked}));
      out.read(got.data(), static_cast<std::streamsize>(count));
      if (static_cast<std::size_t>(out.gcount()) != count) {
        return ::testing::AssertionFailure() << "output file shorter than its size";
      }
      for (std::size_t i = 0; i < count; ++i) {
        const char want = document[done + i];
        // The soft return of the last line end, with its line feed written or not yet.
        const bool unpatched = !whole && checked + i + 2 >= output_size && got[i] == '\x8D' &&
                               want == '\r';
        if (got[i] != want && !unpatched) {
          return ::testing::AssertionFailure()
                 << "the output differs from the document at offset " << checked + i
                 << " of " << output_size << ": document "
                 << escaped(document.substr(done + i, 1)) << ", output "
                 << escaped(std::string_view(&got[i], 1));
        }
      }
      done += count;
      checked += count;
    }
    if (checked == output_size && !whole) {
      return ::testing::AssertionSuccess() << output_size << " bytes of the document";
    }
    if (input_done) break;
  }
  if (checked < output_size) {
    return ::testing::AssertionFailure()
           << "the output holds " << output_size << " bytes, more than the whole document of "
           << document_size;
  }
  if (whole && output_size != document_size) {
    return ::testing::AssertionFailure() << "the output holds only " << output_size
                                         << " bytes of the document's " << document_size;
  }
  return ::testing::AssertionSuccess();
}

// Size and a digest of a file's bytes, to show that a file was not changed.
struct Digest {
  std::uintmax_t size = 0;
  std::size_t hash = 0;
  bool operator==(const Digest&) const = default;
};

Digest digest_of(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::vector<char> chunk(1 << 20);
  Digest d;
  while (in.read(chunk.data(), static_cast<std::streamsize>(chunk.size())) || in.gcount() > 0) {
    const auto n = static_cast<std::size_t>(in.gcount());
    d.size += n;
    d.hash = d.hash * 1000003u ^ std::hash<std::string_view>{}(std::string_view(chunk.data(), n));
  }
  return d;
}

// One paragraph with every case of the conversion: soft and hard returns, blank runs and
// leading blanks, a line of blanks, lone carriage returns and line feeds, a tab line, 0x00,
// 0x1A and 0x8D.
const std::string kParagraph =
    "  The  quick brown fox\r\njumps over   the lazy dog.\r\n\r\n"
    "   \r\nA line\rwith a lone CR, and\na lone LF.\r\n\t\r\n"
    "bytes \x00 \x1A \x8D\xE9 end\r\r\n\r\n\r\n\r\n"s;

// A file of about `size` bytes made of whole paragraphs.
fs::path write_paragraphs(const fs::path& path, std::size_t size) {
  std::string block;
  while (block.size() < (1u << 20)) block += kParagraph;
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  std::size_t written = 0;
  while (written < size) {
    out.write(block.data(), static_cast<std::streamsize>(block.size()));
    written += block.size();
  }
  if (!out) throw std::runtime_error("cannot write " + path.string());
  return path;
}

// The model itself, on a few documents whose bytes are known, so that a difference found later
// is the program's.
struct Known {
  std::string input;
  std::string document;
};
// Test names show the input's bytes in hexadecimal, not the bytes of the struct.
void PrintTo(const Known& k, std::ostream* os) {
  static const char* const hex = "0123456789ABCDEF";
  for (unsigned char c : k.input) *os << hex[c >> 4] << hex[c & 15];
}

class Model : public ::testing::TestWithParam<Known> {};

TEST_P(Model, GivesTheDocumentWrittenOutByHand) {
  EXPECT_EQ(escaped(model_document(GetParam().input)), escaped(GetParam().document));
}

INSTANTIATE_TEST_SUITE_P(
    Documents, Model,
    ::testing::Values(Known{"ab\r\ncd\r\n\r\nef\r\n", "ab\x8D\ncd\r\n\r\nef\x8D\n"},
                      Known{"ab\r\n  \r\ncd\r\n", "ab\r\n\r\ncd\x8D\n"},
                      Known{"\r\n\r\nab\r\n", "\r\n\r\nab\x8D\n"}, Known{"ab\nc\n\n  d\n", "abcd"},
                      Known{"a\rb\r",
                            "a\x8D"
                            "b\r"},
                      Known{"  a   b\r\r\n\t\r\n", "a b\x8D\x8D\n\t\x8D\n"},
                      Known{"\x00 a"s, "\x00 a"s}, Known{"   ", ""}));

// ---------------------------------------------------------------------------------------------
// Driving the program

::testing::AssertionResult at_selection(Session& s) {
  return s.wait_for_text(trimmed(screens::kSelectionPrompt));
}

bool screen_holds(const Session& s, std::string_view text) {
  for (int r = 1; r <= s.rows(); ++r) {
    if (s.row_text(r).find(text) != std::string::npos) return true;
  }
  return false;
}

// The row that starts with the failure report of a message, or 0.
int report_row(const Session& s, const std::string& message) {
  static const std::regex tail(" in line 0 of module MORVANEL at address [0-9A-F]{4}:[0-9A-F]{4}");
  for (int r = 1; r <= s.rows(); ++r) {
    const std::string row = s.row_trimmed(r);
    if (row.starts_with(message) && std::regex_match(row.substr(message.size()), tail)) return r;
  }
  return 0;
}

// The terminal as the program found it: the same settings (so no raw mode is left behind), in
// line mode with echo, and the cursor shown.
void expect_terminal_restored(const Session& s) {
  EXPECT_TRUE(same_termios(s.termios_before(), s.termios_after()));
  const termios& after = s.termios_after();
  EXPECT_TRUE((after.c_lflag & ICANON) && (after.c_lflag & ECHO) && (after.c_lflag & ISIG))
      << "the terminal is left in raw mode";
  EXPECT_TRUE(s.cursor_visible()) << "the cursor is left hidden\n" << s.screen_text();
}

// ---------------------------------------------------------------------------------------------
// Every end restores the terminal

struct End {
  std::string name;
  // Takes the program to its end; returns its exit status (nullopt: it did not end).
  std::function<std::optional<int>(Session&)> drive;
  int status;
};

std::optional<int> signal_in_field(Session& s, int sig) {
  if (!at_selection(s)) return std::nullopt;
  s.type("12");
  if (!s.wait_for_text(std::string(screens::kSelectionPrompt) + "12")) return std::nullopt;
  ::kill(s.pid(), sig);
  return s.wait_exit();
}

const End kEnds[] = {
    {"NormalAtTheSelection",
     [](Session& s) -> std::optional<int> {
       if (!at_selection(s)) return std::nullopt;
       s.type("0\r");
       return s.wait_exit();
     },
     0},
    {"AbortForAMissingInput",
     [](Session& s) -> std::optional<int> {
       if (!answer_dialogue(s, "x", "OUT.WS")) return std::nullopt;
       auto status = s.wait_exit();
       EXPECT_TRUE(s.row_is(2, "File x does not exist. - Aborting")) << s.screen_text();
       return status;
     },
     0},
    {"FailureReport",
     [](Session& s) -> std::optional<int> {
       if (!at_selection(s)) return std::nullopt;
       s.type("1E400\r");
       auto status = answer_key_wait(s);
       EXPECT_NE(report_row(s, "Overflow"), 0) << s.screen_text();
       return status;
     },
     255},
    {"BreakInAField",
     [](Session& s) -> std::optional<int> {
       if (!at_selection(s)) return std::nullopt;
       s.type("1\r");
       if (!s.wait_for_text(std::string(screens::kInputPrompt) + "?")) return std::nullopt;
       s.type("abc");
       s.type(keys::kCtrlC);
       auto status = answer_key_wait(s);
       EXPECT_TRUE(screen_holds(s, "? abc*Break*")) << s.screen_text();
       return status;
     },
     0},
    {"SigtermInAField", [](Session& s) { return signal_in_field(s, SIGTERM); }, 128 + SIGTERM},
    {"SighupInAField", [](Session& s) { return signal_in_field(s, SIGHUP); }, 128 + SIGHUP},
    {"SigquitInAField", [](Session& s) { return signal_in_field(s, SIGQUIT); }, 128 + SIGQUIT},
};

void PrintTo(const End& end, std::ostream* out) { *out << end.name; }

class EveryEnd : public ::testing::TestWithParam<End> {};

TEST_P(EveryEnd, GivesTheTerminalBack) {
  Session s;
  const std::optional<int> status = GetParam().drive(s);
  ASSERT_TRUE(status.has_value()) << "the program did not end\n" << s.diagnostics();
  EXPECT_EQ(*status, GetParam().status) << s.diagnostics();
  expect_terminal_restored(s);
}

INSTANTIATE_TEST_SUITE_P(Ends, EveryEnd, ::testing::ValuesIn(kEnds),
                         [](const auto& p) { return p.param.name; });

// ---------------------------------------------------------------------------------------------
// A conversion stopped by a signal

// Large enough that the conversion is still running when the signal comes.
constexpr std::size_t kLongInput = 400u << 20;

class SignalDuringConversion : public ::testing::TestWithParam<int> {};

TEST_P(SignalDuringConversion, EndsWithItsStatusAndLeavesAPrefixOfTheModelsDocument) {
  const int sig = GetParam();
  Session s;
  const fs::path input = write_paragraphs(s.dir() / "BIG.TXT", kLongInput);
  const fs::path output = s.dir() / "BIG.WS";
  const Digest before = digest_of(input);

  ASSERT_TRUE(answer_dialogue(s, "BIG.TXT", "BIG.WS"));
  ASSERT_TRUE(s.wait_for_text(kWorking));
  // The signal comes once the document has begun to grow.
  ASSERT_TRUE(wait_for_file_to_grow(s, output, 10s));
  ::kill(s.pid(), sig);
  const std::optional<int> status = s.wait_exit(10s);
  ASSERT_TRUE(status.has_value()) << "the program did not end\n" << s.diagnostics();
  ASSERT_FALSE(screen_holds(s, kCompleted))
      << "the conversion ended before the signal came; a larger input is needed\n"
      << s.screen_text();
  EXPECT_EQ(*status, 128 + sig) << s.diagnostics();
  EXPECT_FALSE(screen_holds(s, " of module MORVANEL at address "))
      << "a signal end shows no failure report\n"
      << s.screen_text();
  expect_terminal_restored(s);

  EXPECT_GT(fs::file_size(output), 0u);
  EXPECT_LT(fs::file_size(output), kLongInput);
  EXPECT_TRUE(output_matches(input, output, false));
  EXPECT_TRUE(digest_of(input) == before) << "the input file was changed";
}

INSTANTIATE_TEST_SUITE_P(
    Stops, SignalDuringConversion, ::testing::Values(SIGTERM, SIGHUP, SIGQUIT), [](const auto& p) {
      return std::string(p.param == SIGTERM ? "Sigterm" : p.param == SIGHUP ? "Sighup" : "Sigquit");
    });

// ---------------------------------------------------------------------------------------------
// A full disk: the file size limit stops the writes part-way, as a full disk does.

TEST(DiskFull, FailureReportAndTheModelsDocumentUpToTheLimit) {
  // Not a multiple of any block size, so the last write is cut short.
  constexpr std::uint64_t kLimit = 3'000'001;
  SessionOptions options;
  options.file_size_limit = kLimit;
  Session s(options);
  const fs::path input = write_paragraphs(s.dir() / "IN.TXT", 8u << 20);
  const fs::path output = s.dir() / "OUT.WS";
  const Digest before = digest_of(input);

  ASSERT_TRUE(answer_dialogue(s, "IN.TXT", "OUT.WS"));
  const std::optional<int> status = answer_key_wait(s);
  ASSERT_TRUE(status.has_value()) << "the program did not end\n" << s.diagnostics();
  EXPECT_EQ(*status, 255) << s.diagnostics();
  const int row = report_row(s, "Disk full");
  EXPECT_NE(row, 0) << s.screen_text();
  EXPECT_FALSE(screen_holds(s, kCompleted)) << s.screen_text();
  expect_terminal_restored(s);

  // Every byte the disk took is kept, and they are the document's first bytes.
  EXPECT_EQ(fs::file_size(output), kLimit);
  EXPECT_TRUE(output_matches(input, output, false));
  EXPECT_TRUE(digest_of(input) == before) << "the input file was changed";
}

// ---------------------------------------------------------------------------------------------
// A standard output whose reader has gone

TEST(ClosedStandardOutput, ConversionRunsToTheEndAndWritesTheModelsWholeDocument) {
  TempDir work;
  TempDir keys_dir;
  // Several blocks of the file layer, so that paragraph ends meet block edges.
  const fs::path input = write_paragraphs(work.path() / "IN.TXT", 3u << 20);
  const Digest before = digest_of(input);
  SessionOptions options;
  options.dir = work.path();
  options.stdin_file = keys_dir.write_file("keys", "1\r\nIN.TXT\r\nOUT.WS\r\n");
  options.stdout_pipe = true;
  options.stdout_reader_closed = true;
  Session s(options);
  const std::optional<int> status = s.wait_exit(20s);
  ASSERT_TRUE(status.has_value()) << "the program did not end\n" << s.diagnostics();
  EXPECT_EQ(*status, 0) << s.diagnostics();
  EXPECT_TRUE(output_matches(input, work.path() / "OUT.WS", true));
  EXPECT_TRUE(digest_of(input) == before) << "the input file was changed";
  EXPECT_TRUE(same_termios(s.termios_before(), s.termios_after()));
}

}  // namespace
}  // namespace morvanel::e2e
