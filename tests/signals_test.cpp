// Every signal, end to end, sent by pid to the real program in a pseudo-terminal.
//
// A signal whose own action would end a process ends the program through the cleanup of every
// end, with the exit status 128 + its number: the terminal as it was before the start (its modes,
// the cursor shown in the terminal's own shape), and a conversion's output the start of the
// document with every byte written and no disk space reserved past its end. That holds at a
// prompt, at the key wait and in the middle of a conversion. A signal of a crash gives the
// terminal back and ends the program by the same signal. And a signal is acted on while input
// keeps arriving: a pipe that never runs dry, /dev/zero, a processor-time limit reached while
// reading them.

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>
#include <vterm.h>

#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <ostream>
#include <stdexcept>
#include <string>
#include <string_view>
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

struct Signal {
  int number;
  const char* name;
};

// The signals whose own action ends a process, as this host has them, but for SIGTERM, SIGHUP and
// SIGQUIT, which tests/faults_test.cpp sends at a prompt and in a conversion.
std::vector<Signal> ending_signals() {
  std::vector<Signal> all{{SIGUSR1, "Sigusr1"}, {SIGUSR2, "Sigusr2"}, {SIGALRM, "Sigalrm"}};
#if defined(SIGVTALRM)
  all.push_back({SIGVTALRM, "Sigvtalrm"});
#endif
#if defined(SIGPROF)
  all.push_back({SIGPROF, "Sigprof"});
#endif
#if defined(SIGXCPU)
  all.push_back({SIGXCPU, "Sigxcpu"});
#endif
#if defined(SIGSYS)
  all.push_back({SIGSYS, "Sigsys"});
#endif
#if defined(SIGPOLL)
  all.push_back({SIGPOLL, "Sigpoll"});
#endif
#if defined(SIGPWR)
  all.push_back({SIGPWR, "Sigpwr"});
#endif
#if defined(SIGSTKFLT)
  all.push_back({SIGSTKFLT, "Sigstkflt"});
#endif
#if defined(SIGRTMIN) && defined(SIGRTMAX)
  all.push_back({SIGRTMIN, "Sigrtmin"});
  all.push_back({SIGRTMAX, "Sigrtmax"});
#endif
  return all;
}

// The signals of a program error, and of abort.
std::vector<Signal> crash_signals() {
  std::vector<Signal> all{{SIGSEGV, "Sigsegv"}, {SIGBUS, "Sigbus"}, {SIGILL, "Sigill"},
                          {SIGFPE, "Sigfpe"},   {SIGABRT, "Sigabrt"}};
#if defined(SIGTRAP)
  all.push_back({SIGTRAP, "Sigtrap"});
#endif
  return all;
}

bool screen_holds(const Session& s, std::string_view text) {
  for (int r = 1; r <= s.rows(); ++r) {
    if (s.row_text(r).find(text) != std::string::npos) return true;
  }
  return false;
}

// The terminal as the program found it: the same settings, line mode with echo, and the cursor
// shown in the terminal's own shape.
void expect_terminal_restored(const Session& s) {
  EXPECT_TRUE(same_termios(s.termios_before(), s.termios_after()));
  const termios& after = s.termios_after();
  EXPECT_TRUE((after.c_lflag & ICANON) && (after.c_lflag & ECHO) && (after.c_lflag & ISIG))
      << "the terminal is left in raw mode";
  EXPECT_TRUE(s.cursor_visible()) << "the cursor is left hidden\n" << s.screen_text();
  EXPECT_EQ(s.cursor_shape(), VTERM_PROP_CURSORSHAPE_BLOCK) << "not the terminal's own shape";
}

// How the program ended: by its own exit with 128 + the signal, or killed by the signal.
void expect_end(const Session& s, int sig, bool crash) {
  ASSERT_TRUE(s.exit_status().has_value());
  if (crash) {
    EXPECT_EQ(s.killed_by(), std::optional<int>(sig)) << s.diagnostics();
  } else {
    EXPECT_EQ(s.killed_by(), std::nullopt) << "killed by the signal, no cleanup\n"
                                           << s.diagnostics();
    EXPECT_EQ(s.exit_status(), std::optional<int>(128 + sig)) << s.diagnostics();
  }
}

// ---------------------------------------------------------------------------------------------
// A conversion's input: real paragraphs first, then a long run of zero bytes that costs no disk
// (a hole), so the conversion is surely under way when a test has seen the document pass the
// paragraphs. Zero bytes are copied as they are: the document is the paragraphs' document, then
// the zeros.

const std::string kParagraph =
    "  The  quick brown fox\r\njumps over   the lazy dog.\r\n\r\n"
    "   \r\nA line\rwith a lone CR, and\na lone LF.\r\n\t\r\n"
    "bytes \x00 \x1A \x8D\xE9 end\r\r\n\r\n\r\n\r\n"s;
constexpr std::uintmax_t kHeadSize = 3u << 20;
constexpr std::uintmax_t kInputSize = 1u << 30;

struct LongInput {
  fs::path path;
  std::string head_document;  // the document of the paragraphs
};

LongInput write_long_input(const fs::path& path) {
  std::string head;
  while (head.size() < kHeadSize) head += kParagraph;
  write_file(path, head);
  fs::resize_file(path, kInputSize);
  // A zero byte after the paragraphs changes nothing of their document; it settles its end.
  std::string document = model_document(head + '\0');
  document.pop_back();
  return {path, std::move(document)};
}

// The output holds the paragraphs' document and then only zero bytes: the start of the whole
// document, cut short past the paragraphs.
::testing::AssertionResult is_cut_document(const fs::path& output, const LongInput& input) {
  const std::string bytes = read_file(output);
  const std::string& head = input.head_document;
  if (bytes.size() <= head.size()) {
    return ::testing::AssertionFailure()
           << "the output holds " << bytes.size() << " bytes, not past the paragraphs' "
           << head.size();
  }
  if (bytes.compare(0, head.size(), head) != 0) {
    return ::testing::AssertionFailure() << "the output does not start with the document";
  }
  if (const auto other = bytes.find_first_not_of('\0', head.size()); other != std::string::npos) {
    return ::testing::AssertionFailure() << "a byte other than zero at offset " << other;
  }
  return ::testing::AssertionSuccess() << bytes.size() << " bytes";
}

// The disk space the file takes beyond its own length. Space reserved ahead of the output comes
// in steps of megabytes; a file system's own rounding is a block.
std::intmax_t space_past_end(const fs::path& file) {
  struct stat facts {};
  if (::stat(file.c_str(), &facts) != 0) return -1;
  return static_cast<std::intmax_t>(facts.st_blocks) * 512 - static_cast<std::intmax_t>(facts.st_size);
}
constexpr std::intmax_t kOneMiB = 1 << 20;

// Waits until the output has grown past the paragraphs' document by a megabyte.
::testing::AssertionResult wait_past_head(Session& s, const fs::path& output,
                                          const LongInput& input) {
  const std::uintmax_t want = input.head_document.size() + (1u << 20);
  return s.wait_for(
      [&] {
        std::error_code error;
        const auto size = fs::file_size(output, error);
        return !error && size >= want;
      },
      "the output to pass the paragraphs", std::chrono::seconds(20));
}

// ---------------------------------------------------------------------------------------------
// Every signal at each place

enum class Place { prompt, key_wait, conversion };

struct Case {
  Signal signal;
  bool crash;
  Place place;
};

void PrintTo(const Case& c, std::ostream* out) { *out << c.signal.name; }

class EverySignal : public ::testing::TestWithParam<Case> {};

TEST_P(EverySignal, EndsThroughTheCleanupOrDiesByItWithTheTerminalGivenBack) {
  const Case& c = GetParam();
#if defined(SIGRTMAX)
  // qemu-user keeps the top real-time signals of the host for itself, so the guest's SIGRTMAX
  // has no host signal to travel as and never arrives.
  if (c.signal.number == SIGRTMAX && program_command().size() > 1) {
    GTEST_SKIP() << "an emulated program cannot be sent its highest real-time signal";
  }
#endif
  Session s;
  std::optional<LongInput> input;
  const fs::path output = s.dir() / "BIG.WS";
  switch (c.place) {
    case Place::prompt:
      ASSERT_TRUE(s.wait_for_text(trimmed(screens::kSelectionPrompt)));
      s.type("12");
      ASSERT_TRUE(s.wait_for_text(std::string(screens::kSelectionPrompt) + "12"));
      break;
    case Place::key_wait:
      ASSERT_TRUE(s.wait_for_text(trimmed(screens::kSelectionPrompt)));
      s.type("1E400\r");  // Overflow: the failure report and the key wait
      ASSERT_TRUE(s.wait_for_text(screens::kHitAnyKey));
      s.settle(std::chrono::milliseconds(300));
      break;
    case Place::conversion:
      input = write_long_input(s.dir() / "BIG.TXT");
      ASSERT_TRUE(answer_dialogue(s, "BIG.TXT", "BIG.WS"));
      ASSERT_TRUE(s.wait_for_text(kWorking));
      ASSERT_TRUE(wait_past_head(s, output, *input));
      break;
  }
  ::kill(s.pid(), c.signal.number);
  ASSERT_TRUE(s.wait_exit(std::chrono::seconds(20)).has_value())
      << "the program did not end\n"
      << s.diagnostics();
  expect_end(s, c.signal.number, c.crash);
  expect_terminal_restored(s);
  // The report on the screen is the one of the failure before the key wait, if any.
  EXPECT_EQ(screen_holds(s, "Overflow" + std::string(screen_texts::kReportMiddle)),
            c.place == Place::key_wait)
      << s.screen_text();
  EXPECT_EQ(screen_holds(s, screen_texts::kReportMiddle), c.place == Place::key_wait)
      << s.screen_text();
  if (c.place == Place::conversion) {
    ASSERT_FALSE(screen_holds(s, kCompleted))
        << "the conversion ended before the signal came\n"
        << s.screen_text();
    EXPECT_TRUE(is_cut_document(output, *input));
    // A crash may leave the space reserved ahead of the output; no other end does.
    if (!c.crash) {
      EXPECT_LT(space_past_end(output), kOneMiB) << "disk space left reserved";
    }
  }
}

std::vector<Case> cases(Place place) {
  std::vector<Case> all;
  for (const Signal& s : ending_signals()) all.push_back({s, false, place});
  for (const Signal& s : crash_signals()) all.push_back({s, true, place});
  return all;
}

std::string case_name(const ::testing::TestParamInfo<Case>& info) {
  return info.param.signal.name;
}

INSTANTIATE_TEST_SUITE_P(AtAPrompt, EverySignal, ::testing::ValuesIn(cases(Place::prompt)),
                         case_name);
INSTANTIATE_TEST_SUITE_P(AtTheKeyWait, EverySignal, ::testing::ValuesIn(cases(Place::key_wait)),
                         case_name);
INSTANTIATE_TEST_SUITE_P(MidConversion, EverySignal,
                         ::testing::ValuesIn(cases(Place::conversion)), case_name);

// ---------------------------------------------------------------------------------------------
// Input that never ends

// A process that writes into a named pipe for as long as someone reads it: first `first`, then
// `again` over and over, as `yes` does. It ends by the broken pipe once the reader has gone.
class EndlessWriter {
 public:
  EndlessWriter(const fs::path& fifo, std::string first, std::string again) {
    if (::mkfifo(fifo.c_str(), 0600) != 0) throw std::runtime_error("mkfifo");
    std::string block;
    while (block.size() < 4096) block += again;
    pid_ = ::fork();
    if (pid_ < 0) throw std::runtime_error("fork");
    if (pid_ == 0) {
      ::signal(SIGPIPE, SIG_DFL);
      const int fd = ::open(fifo.c_str(), O_WRONLY);
      if (fd < 0) ::_exit(126);
      if (!write_all(fd, first)) ::_exit(0);
      while (write_all(fd, block)) {
      }
      ::_exit(0);
    }
  }
  ~EndlessWriter() {
    ::kill(pid_, SIGKILL);
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
  }
  EndlessWriter(const EndlessWriter&) = delete;
  EndlessWriter& operator=(const EndlessWriter&) = delete;

 private:
  static bool write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
      const ssize_t n = ::write(fd, bytes.data(), bytes.size());
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
  }
  pid_t pid_ = -1;
};

enum class Source { endless_pipe, dev_zero };

struct Flood {
  Source source;
  Signal signal;
};

void PrintTo(const Flood& f, std::ostream* out) { *out << f.signal.name; }

// Standard input that never runs dry, the display on the terminal (standard output).
struct FloodedSession {
  TempDir keys;
  std::optional<EndlessWriter> writer;
  std::optional<Session> session;
  FloodedSession(Source source, bool as_job, std::string first = "", fs::path dir = {}) {
    SessionOptions options;
    options.as_job = as_job;
    options.dir = std::move(dir);
    if (source == Source::endless_pipe) {
      const fs::path fifo = keys.path() / "keys";
      writer.emplace(fifo, std::move(first), "y\n");
      options.stdin_file = fifo;
    } else {
      options.stdin_file = "/dev/zero";
    }
    session.emplace(options);
  }
};

class EndlessInput : public ::testing::TestWithParam<Flood> {};

TEST_P(EndlessInput, AnEndingSignalEndsTheProgramThroughTheCleanup) {
  const Flood& f = GetParam();
  FloodedSession flooded(f.source, false);
  Session& s = *flooded.session;
  ASSERT_TRUE(s.wait_for_text(trimmed(screens::kSelectionPrompt)));
  if (f.source == Source::endless_pipe) {
    ASSERT_TRUE(s.wait_for_text(std::string(screens::kSelectionPrompt) + "yyy"));
  }
  ::kill(s.pid(), f.signal.number);
  ASSERT_TRUE(s.wait_exit(std::chrono::seconds(20)).has_value())
      << "the program did not end while its input kept arriving\n"
      << s.diagnostics();
  expect_end(s, f.signal.number, false);
  EXPECT_TRUE(same_termios(s.termios_before(), s.termios_after()));
  EXPECT_TRUE(s.cursor_visible()) << s.screen_text();
}

std::vector<Flood> floods() {
  std::vector<Flood> all;
  for (Source source : {Source::endless_pipe, Source::dev_zero}) {
    for (Signal sig : {Signal{SIGTERM, "Sigterm"}, Signal{SIGHUP, "Sighup"},
                       Signal{SIGQUIT, "Sigquit"}, Signal{SIGUSR1, "Sigusr1"}}) {
      all.push_back({source, sig});
    }
  }
  return all;
}

std::string flood_name(const ::testing::TestParamInfo<Flood>& info) {
  return std::string(info.param.source == Source::endless_pipe ? "EndlessPipe" : "DevZero") +
         info.param.signal.name;
}

INSTANTIATE_TEST_SUITE_P(Floods, EndlessInput, ::testing::ValuesIn(floods()), flood_name);

// SIGTSTP stops the program, as a job of a shell, while its input keeps arriving; once continued
// it goes on reading, and SIGTERM then ends it.
TEST(EndlessInputStop, SigtstpStopsAndTheProgramGoesOnOnceContinued) {
  for (Source source : {Source::endless_pipe, Source::dev_zero}) {
    SCOPED_TRACE(source == Source::endless_pipe ? "endless pipe" : "/dev/zero");
    FloodedSession flooded(source, true);
    Session& s = *flooded.session;
    ASSERT_TRUE(s.wait_for_text(trimmed(screens::kSelectionPrompt)));
    ::kill(s.pid(), SIGTSTP);
    ASSERT_TRUE(s.wait_for([&] { return s.stopped(); }, "the program to stop",
                           std::chrono::seconds(20)));
    s.settle();
    EXPECT_TRUE(same_termios(s.termios_before(), s.termios_now()));
    EXPECT_TRUE(s.cursor_visible()) << s.screen_text();
    ::kill(s.pid(), SIGCONT);
    ASSERT_TRUE(s.wait_for([&] { return !s.stopped(); }, "the program to continue"));
    ::kill(s.pid(), SIGTERM);
    ASSERT_TRUE(s.wait_exit(std::chrono::seconds(20)).has_value()) << s.diagnostics();
    EXPECT_EQ(s.exit_status(), std::optional<int>(128 + SIGTERM)) << s.diagnostics();
    EXPECT_TRUE(same_termios(s.termios_before(), s.termios_after()));
  }
}

// A processor-time limit reached while the program reads input that never ends: the host's
// SIGXCPU ends it through the cleanup.
TEST(EndlessInputStop, AProcessorTimeLimitEndsTheProgramThroughTheCleanup) {
  SessionOptions options;
  options.stdin_file = "/dev/zero";
  options.cpu_seconds_limit = 1;
  Session s(options);
  ASSERT_TRUE(s.wait_exit(std::chrono::seconds(60)).has_value())
      << "the program did not end\n"
      << s.diagnostics();
  expect_end(s, SIGXCPU, false);
  EXPECT_TRUE(same_termios(s.termios_before(), s.termios_after()));
  EXPECT_TRUE(s.cursor_visible()) << s.screen_text();
}

// A conversion while standard input keeps arriving (the dialogue's answers, then more bytes that
// nobody reads): a signal in the middle ends it through the cleanup.
TEST(EndlessInputStop, AConversionWhileInputKeepsArrivingEndsThroughTheCleanup) {
  TempDir work;
  const LongInput input = write_long_input(work.path() / "BIG.TXT");
  const fs::path output = work.path() / "BIG.WS";
  FloodedSession flooded(Source::endless_pipe, false, "1\rBIG.TXT\rBIG.WS\r", work.path());
  Session& s = *flooded.session;
  ASSERT_TRUE(s.wait_for_text(kWorking, std::chrono::seconds(20)));
  ASSERT_TRUE(wait_past_head(s, output, input));
  ::kill(s.pid(), SIGUSR1);
  ASSERT_TRUE(s.wait_exit(std::chrono::seconds(20)).has_value()) << s.diagnostics();
  expect_end(s, SIGUSR1, false);
  ASSERT_FALSE(screen_holds(s, kCompleted)) << s.screen_text();
  EXPECT_TRUE(is_cut_document(output, input));
  EXPECT_LT(space_past_end(output), kOneMiB) << "disk space left reserved";
  EXPECT_TRUE(same_termios(s.termios_before(), s.termios_after()));
}

}  // namespace
}  // namespace morvanel::e2e
