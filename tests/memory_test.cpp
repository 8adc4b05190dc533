// Memory that runs out, end to end: the program under an address-space limit (RLIMIT_AS, as
// `ulimit -v` sets it), from the limit at which a conversion just completes down to the one at
// which the program cannot start at all. Every run ends in one of these ways:
//   - the conversion completes;
//   - a failure report for want of memory ("Out of memory" or "Out of string space") whose address
//     leads morvanel-trace to exactly one source line: the call that failed, never the net under
//     the steps in app/program.cpp;
//   - at the bottom, "Out of memory" written at the start and nothing else, or a loader that cannot
//     map the program (the C library's own message, before any of the program runs).
// Just below the completing limit, the call that fails is the filter's, whose block buffer is the
// largest thing the program takes, after both files are open.

#include <cstdint>
#include <cstdio>
#include <functional>
#include <map>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "tests/e2e.h"
#include "failures/address_sanitizer.h"
#include "tests/screen_texts.h"


namespace morvanel::e2e {
namespace {

constexpr std::uint64_t kKiB = 1024;
// A limit under which the program cannot even be loaded, and one under which it surely completes.
constexpr std::uint64_t kTooLittle = 1024 * kKiB;
constexpr std::uint64_t kPlenty = 256 * 1024 * kKiB;
// The step of the search for the completing limit, and of the walks below it: each run in a
// terminal takes a while (the key wait), so that walk takes larger steps.
constexpr std::uint64_t kSearchStep = 4 * kKiB;
constexpr std::uint64_t kPipeStep = 4 * kKiB;
constexpr std::uint64_t kTerminalStep = 16 * kKiB;
// The walk ends at the start-up failure; this many steps at most.
constexpr int kMostSteps = 400;

const std::string kKeys = "1\rIN.TXT\rOUT.WS\r";
const std::string kText = "A first line\r\nof a paragraph.\r\n\r\nAnd a second one.\r\n";

enum class Ending { completed, report, start_up, not_loaded, other };

struct Run {
  Ending ending = Ending::other;
  std::string message;  // a report's message
  std::string address;  // a report's address, "1A2B:3C4D"
  std::string seen;     // what the run showed, for failure messages
};

// The report line of a failure for want of memory, anywhere in the text.
const std::regex kReport(
    "(Out of memory|Out of string space) in line 0 of module MORVANEL at address "
    "([0-9A-F]{4}:[0-9A-F]{4})");

// The last line of a text that is not blank.
std::string last_line(const std::string& text) {
  std::istringstream in(text);
  std::string last;
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!trimmed(line).empty()) last = trimmed(line);
  }
  return last;
}

// `shown` is what the program wrote (standard output, or the screen), `errors` its standard error
// (the screen again in a terminal).
Run ending_of(std::optional<int> status, const std::string& shown, const std::string& errors) {
  Run run;
  run.seen = "status " + (status ? std::to_string(*status) : std::string("none")) + "\n" +
             escaped(shown) + "\n" + escaped(errors);
  std::smatch m;
  if (status == 0 && shown.find(screen_texts::kCompletedHead) != std::string::npos) {
    run.ending = Ending::completed;
  } else if (status == 255 && std::regex_search(shown, m, kReport)) {
    run.ending = Ending::report;
    run.message = m[1];
    run.address = m[2];
  } else if (status == 255 && last_line(shown) == "Out of memory") {
    run.ending = Ending::start_up;
  } else if (status == 127 &&
             (errors.find("error while loading shared libraries") != std::string::npos ||
              errors.find("cannot allocate") != std::string::npos)) {
    run.ending = Ending::not_loaded;
  }
  return run;
}

// The conversion with no terminal: the answers through a pipe, the screen's text on standard
// output.
Run run_through_pipes(std::uint64_t limit) {
  TempDir dir;
  dir.write_file("IN.TXT", kText);
  PlainOptions options;
  options.dir = dir.path();
  options.address_space_limit = limit;
  const PlainRun run = run_without_terminal(kKeys, options);
  return ending_of(run.status, run.out, run.err);
}

// The conversion in a pseudo-terminal, its answers typed ahead; the key wait after a report is
// answered. What the loader says reaches the screen too: standard error is the terminal.
Run run_in_terminal(std::uint64_t limit) {
  TempDir dir;
  dir.write_file("IN.TXT", kText);
  SessionOptions options;
  options.dir = dir.path();
  options.address_space_limit = limit;
  options.type_ahead = kKeys;
  Session s(options);
  const bool ended = s.wait_for(
      [&] { return s.exited() || s.row_trimmed(s.cursor_row()) == screen_texts::kHitAnyKey; },
      "the end or the key wait");
  const std::optional<int> status = !ended || s.exited() ? s.wait_exit() : answer_key_wait(s);
  std::string screen;
  for (int r = 1; r <= s.rows(); ++r) screen += s.row_trimmed(r) + "\n";
  return ending_of(status, screen, screen);
}

// morvanel-trace's lines for an address: "file:line: text" each.
std::vector<std::string> traced(const std::string& address) {
  std::vector<std::string> words = emulated_command(MORVANEL_TRACE);
  words.push_back(address);
  std::vector<std::string> lines;
  FILE* tool = ::popen(shell_words(words).c_str(), "r");
  if (tool == nullptr) return lines;
  std::string out;
  char chunk[512];
  for (std::size_t n; (n = std::fread(chunk, 1, sizeof chunk, tool)) > 0;) out.append(chunk, n);
  ::pclose(tool);
  std::istringstream in(out);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// The file part of a traced line.
std::string file_of(const std::string& line) { return line.substr(0, line.find(':')); }

// A cross build runs the program under qemu-user, which takes an address-space limit without
// enforcing it.
bool under_an_emulator() { return program_command().size() > 1; }

// The walk for one way of running the program.
void walk_down_the_limits(const std::function<Run(std::uint64_t)>& run_at,
                          std::uint64_t step_size) {
  // The lowest limit (to a search step) at which the conversion completes.
  const Run plenty = run_at(kPlenty);
  ASSERT_EQ(plenty.ending, Ending::completed) << plenty.seen;
  if (run_at(kTooLittle).ending == Ending::completed) {
    GTEST_SKIP() << "the address-space limit is not enforced here";
  }
  std::uint64_t fails = kTooLittle;
  std::uint64_t completes = kPlenty;
  while (completes - fails > kSearchStep) {
    const std::uint64_t middle = (fails + completes) / 2 / kSearchStep * kSearchStep;
    (run_at(middle).ending == Ending::completed ? completes : fails) = middle;
  }

  // Down from there until the program cannot start. Each address is traced once.
  std::map<std::string, std::vector<std::string>> sites;
  std::optional<Run> highest_failure;
  bool reached_the_start = false;
  for (int step = 1; step <= kMostSteps && !reached_the_start; ++step) {
    const std::uint64_t limit = completes - static_cast<std::uint64_t>(step) * step_size;
    const Run run = run_at(limit);
    SCOPED_TRACE("limit " + std::to_string(limit / kKiB) + " KiB");
    switch (run.ending) {
      case Ending::completed:
        break;
      case Ending::report: {
        auto [at, fresh] = sites.try_emplace(run.address);
        if (fresh) at->second = traced(run.address);
        const std::vector<std::string>& lines = at->second;
        ASSERT_EQ(lines.size(), 1u)
            << "the report's address " << run.address << " leads to no line or to more than one\n"
            << run.seen;
        EXPECT_NE(file_of(lines[0]), "app/program.cpp")
            << "the report names the net, not the call that failed: " << lines[0];
        break;
      }
      case Ending::start_up:
      case Ending::not_loaded:
        reached_the_start = true;
        break;
      case Ending::other:
        FAIL() << "an end that is neither a completion nor a report:\n" << run.seen;
    }
    if (!highest_failure && run.ending != Ending::completed) highest_failure = run;
  }
  EXPECT_TRUE(reached_the_start) << "no start-up failure within " << kMostSteps << " steps";
  ASSERT_TRUE(highest_failure.has_value());
  ASSERT_EQ(highest_failure->ending, Ending::report) << highest_failure->seen;
  EXPECT_EQ(highest_failure->message, "Out of memory");
  const std::vector<std::string>& lines = sites[highest_failure->address];
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(file_of(lines[0]), "app/filter.cpp") << lines[0];
}

TEST(OutOfMemory, EveryReportThroughPipesNamesTheCallThatFailed) {
  if (kAddressSanitizer) {
    GTEST_SKIP() << "the sanitizer's allocator needs more address space than any limit here";
  }
  if (under_an_emulator()) GTEST_SKIP() << "the emulator does not enforce RLIMIT_AS";
  walk_down_the_limits(run_through_pipes, kPipeStep);
}

TEST(OutOfMemory, EveryReportInATerminalNamesTheCallThatFailed) {
  if (kAddressSanitizer) {
    GTEST_SKIP() << "the sanitizer's allocator needs more address space than any limit here";
  }
  if (under_an_emulator()) GTEST_SKIP() << "the emulator does not enforce RLIMIT_AS";
  walk_down_the_limits(run_in_terminal, kTerminalStep);
}

}  // namespace
}  // namespace morvanel::e2e
