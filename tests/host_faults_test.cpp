// Every host call of a conversion failed on purpose, end to end.
//
// The program runs as morvanel-fault-run: the program's own code on a host that fails its Nth
// file call with a chosen fault (files/fault_host_test_support.h), in a pseudo-terminal read by a
// terminal emulator. A first run fails nothing and gives the calls the conversion makes; then, for every
// call and every fault that can happen to it, a run fails that call, and each run must:
//   - end through the right end: the completion line and the whole document when the layer can
//     absorb the fault (an interrupted call, a short transfer, a hint refused); the abort path
//     while the error trap is set (the input being opened); otherwise the failure report with the
//     number that the host's error gives, and exit status 255;
//   - leave the input as it was;
//   - leave the output as it was until it is emptied, and from then on hold a prefix of the
//     document that the plain model of the conversion (app/filter_model.h) gives;
//   - close every handle the host gave out, and leave as many descriptors open as a run without
//     a fault does;
//   - give the terminal back as it found it.
//
// The Windows build's tests run the same loop under Wine (ctest in the Windows build folder),
// naming its morvanel-fault-run.exe in MORVANEL_WINDOWS_FAULT_RUN and the Wine prefix in
// WINEPREFIX: each fault is then the Windows host's code for it, numbered by its table. Wine's
// console, not the program, sets the terminal's modes there, so the terminal is not checked.

#include <termios.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <ostream>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "app/conversion_faults_test_support.h"
#include "app/filter_model.h"
#include "failures/failures.h"
#include "files/fault_host_test_support.h"
#include "tests/e2e.h"
#include "tests/screen_texts.h"

namespace morvanel::e2e {
namespace {

namespace fs = std::filesystem;
using namespace conversion_faults;

std::string from_environment(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? value : "";
}

// The Windows build's fault-run program, run under Wine, or empty: this build's own.
std::string windows_fault_run() { return from_environment("MORVANEL_WINDOWS_FAULT_RUN"); }

// Wine starts a program in a second or two, more on a busy machine.
constexpr Millis kStartTimeout = 30000ms;

struct Call {
  std::size_t number = 0;
  std::string kind;
  bool trapped = false;
  bool failed = false;
  std::string detail;
};

struct RunLog {
  std::vector<Call> calls;
  std::optional<std::size_t> handles_open;
  std::optional<std::size_t> descriptors;
  // The faults whose code the host counts as an access refusal.
  std::set<std::string> refusals;
};

RunLog read_log(const fs::path& path) {
  RunLog log;
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string word;
    fields >> word;
    if (word == "call") {
      Call c;
      fields >> c.number >> c.kind >> c.trapped >> c.failed;
      std::getline(fields >> std::ws, c.detail);
      log.calls.push_back(c);
    } else if (word == "handles_open") {
      std::size_t n = 0;
      fields >> n;
      log.handles_open = n;
    } else if (word == "descriptors") {
      std::size_t n = 0;
      fields >> n;
      log.descriptors = n;
    } else if (word == "refusal") {
      std::string fault;
      bool refusal = false;
      fields >> fault >> refusal;
      if (refusal) log.refusals.insert(fault);
    }
  }
  return log;
}

// The calls of a kind that a fault can happen to, as the fault host says.
std::optional<HostCallKind> kind_named(const std::string& name) {
  for (const HostCallKind kind : kEveryCallKind) {
    if (call_name(kind) == name) return kind;
  }
  return std::nullopt;
}

// The row that holds the failure report of an error number, or 0.
int report_row(const Session& s, int number) {
  const std::string message(error_message(number));
  static const std::regex tail(" in line 0 of module MORVANEL at address [0-9A-F]{4}:[0-9A-F]{4}");
  for (int r = 1; r <= s.rows(); ++r) {
    const std::string row = s.row_trimmed(r);
    if (row.starts_with(message) && std::regex_match(row.substr(message.size()), tail)) return r;
  }
  return 0;
}

bool screen_holds(const Session& s, std::string_view text) {
  for (int r = 1; r <= s.rows(); ++r) {
    if (s.row_text(r).find(text) != std::string::npos) return true;
  }
  return false;
}

std::optional<std::string> contents(const fs::path& path) {
  if (!fs::exists(path)) return std::nullopt;
  return read_file(path);
}

struct Outcome {
  std::optional<int> status;
  RunLog log;
  std::string screen;
  bool completed = false;
  bool aborted = false;
  int report_number = 0;  // the number whose report the screen shows, 0 for none
  bool terminal_restored = false;
  std::string terminal_problem;
  std::string diagnostics;
};

// The menu and the dialogue answered. Under Wine each answer waits until the console reads keys:
// keys typed sooner meet the terminal's own line mode.
bool answer(Session& s, const Scene& scene) {
  if (windows_fault_run().empty()) return answer_dialogue(s, scene.input_typed, scene.output_typed);
  const std::pair<std::string, std::string> steps[] = {
      {trimmed(screen_texts::kSelectionPrompt), "1\r"},
      {std::string(screen_texts::kInputPrompt) + "?", scene.input_typed + "\r"},
      {std::string(screen_texts::kOutputPrompt) + "?", scene.output_typed + "\r"},
  };
  for (const auto& [prompt, keys] : steps) {
    if (!s.wait_for_text(prompt, kStartTimeout)) return false;
    s.settle(200ms);
    s.type(keys);
  }
  return true;
}

// One run of the scene in a fresh folder, failing call `number` with the fault (0: none).
Outcome run_scene(const Scene& scene, std::size_t number, std::string_view fault,
                  const std::string& document_input, std::optional<std::string>& output_after,
                  std::string& input_after) {
  TempDir folder;
  fs::create_directories((folder.path() / scene.input).parent_path());
  write_file(folder.path() / scene.input, document_input);
  if (scene.old_output) write_file(folder.path() / scene.output, *scene.old_output);
  TempDir logs;
  const fs::path log_path = logs.path() / "calls.log";

  SessionOptions options;
  options.dir = folder.path();
  std::vector<std::string> command = emulated_command(MORVANEL_FAULT_RUN);
  if (!windows_fault_run().empty()) {
    // Wine writes its console to the terminal in the character set of the POSIX locale.
    options.env = {"TERM=xterm-256color", "LANG=C.UTF-8", "WINEDEBUG=-all",
                   "WINEPREFIX=" + from_environment("WINEPREFIX"),
                   "HOME=" + from_environment("HOME"), "PATH=" + from_environment("PATH")};
    // Started from a parent on its console, as from a Command Prompt: alone on a console of its
    // own, the program would keep the window until a key.
    static const TempDir no_requests;  // the parent's control folder: nothing is ever put there
    command = {"/usr/bin/wine", from_environment("MORVANEL_WINDOWS_PARENT"),
               windows_path(no_requests.path()), windows_fault_run()};
  }
  options.binary = command.front();
  options.args.assign(command.begin() + 1, command.end());
  for (const std::string& word : {log_path.string(), std::to_string(number), std::string(fault)}) {
    options.args.push_back(word);
  }
  Outcome out;
  std::optional<Session> started;
  for (int attempt = 0;; ++attempt) {
    started.emplace(options);
    if (answer(*started, scene)) break;
    // Wine on a busy machine now and then starts a program that never shows anything and makes
    // no call at all: that start, and only that one, is made once more.
    bool blank = true;
    for (int row = 1; row <= started->rows() && blank; ++row) blank = started->row_blank(row);
    const bool never_ran = blank && read_log(log_path).calls.empty();
    if (attempt == 0 && never_ran && !windows_fault_run().empty()) {
      started.reset();
      continue;
    }
    out.diagnostics = "the dialogue did not come\n" + started->diagnostics();
    return out;
  }
  Session& s = *started;
  // The end: the program exits, or waits for a key after its failure report.
  static_cast<void>(s.wait_for(
      [&] { return s.exited() || screen_holds(s, screen_texts::kHitAnyKey); }, "an end",
      kStartTimeout));
  out.status = s.exited() ? s.exit_status() : answer_key_wait(s);
  out.screen = s.screen_text();
  out.diagnostics = s.diagnostics();
  out.completed = screen_holds(s, screen_texts::kCompletedHead);
  out.aborted = s.row_is(2, "File " + scene.input_typed + " does not exist. - Aborting");
  for (int n = 1; n <= 255 && out.report_number == 0; ++n) {
    if (error_message(n) != "Unprintable error" && report_row(s, n) != 0) out.report_number = n;
  }
  if (out.status && !windows_fault_run().empty()) {
    out.terminal_restored = true;  // Wine's console owns the terminal's modes
  } else if (out.status) {
    const termios& after = s.termios_after();
    const ::testing::AssertionResult same = same_termios(s.termios_before(), after);
    out.terminal_restored = same && (after.c_lflag & ICANON) && (after.c_lflag & ECHO) &&
                            s.cursor_visible();
    if (!out.terminal_restored) out.terminal_problem = same ? "cursor or modes" : same.message();
  }
  out.log = read_log(log_path);
  output_after = contents(folder.path() / scene.output);
  input_after = read_file(folder.path() / scene.input);
  return out;
}

class EveryHostCall : public ::testing::TestWithParam<Case> {};

TEST_P(EveryHostCall, FailedEndsRightAndKeepsAPrefixOfTheModelsDocument) {
  const Scene& scene = *GetParam().scene;
  const Fault fault = GetParam().fault;
  const std::string input = small_document();
  const std::string document = model_document(input);

  // The run without a fault: the calls a conversion makes, and what it leaves open.
  std::optional<std::string> output;
  std::string input_after;
  const Outcome clean = run_scene(scene, 0, "none", input, output, input_after);
  ASSERT_EQ(clean.status, 0) << clean.diagnostics;
  ASSERT_TRUE(clean.completed) << clean.screen;
  ASSERT_TRUE(output == document) << "the conversion without a fault";
  ASSERT_TRUE(clean.log.descriptors.has_value());
  const std::vector<Call>& calls = clean.log.calls;
  ASSERT_GT(calls.size(), 10u);
  // The calls as the fault host records them, for the expectations.
  std::vector<CallRecord> records;
  for (const Call& call : calls) {
    const std::optional<HostCallKind> kind = kind_named(call.kind);
    ASSERT_TRUE(kind.has_value()) << call.kind;
    records.push_back({*kind, call.detail, call.trapped, call.failed});
  }
  const bool refusal = clean.log.refusals.contains(std::string(fault_name(fault)));
  const std::size_t emptied = emptying_call(records);
  ASSERT_LT(emptied, calls.size()) << "no call empties the output";

  std::size_t pairs = 0;
  for (std::size_t i = 0; i < calls.size(); ++i) {
    if (!to_fail(fault, records[i])) continue;
    ++pairs;
    const Expected expected = expected_end(fault, refusal, i, records, scene);
    const std::string where = "call " + std::to_string(i + 1) + " " + calls[i].kind + " " +
                              calls[i].detail + (calls[i].trapped ? " (trapped)" : "");
    SCOPED_TRACE(where);

    const Outcome run = run_scene(scene, i + 1, fault_name(fault), input, output, input_after);
    ASSERT_TRUE(run.status.has_value()) << "the program did not end\n" << run.diagnostics;
    ASSERT_GE(run.log.calls.size(), i + 1) << run.diagnostics;
    EXPECT_TRUE(run.log.calls[i].failed) << "the fault was not made where the first run said";
    EXPECT_EQ(run.log.calls[i].kind, calls[i].kind) << "the runs made different calls";

    switch (expected.way) {
      case EndWay::completes:
        EXPECT_EQ(*run.status, 0) << run.diagnostics;
        EXPECT_TRUE(run.completed) << "the fault was to be absorbed\n" << run.screen;
        EXPECT_TRUE(output == document)
            << "the fault was to be absorbed, and the output is not the document: "
            << (output ? std::to_string(output->size()) + " bytes" : "none");
        break;
      case EndWay::aborts:
        EXPECT_EQ(*run.status, 0) << run.diagnostics;
        EXPECT_TRUE(run.aborted) << "the trapped failure takes the abort path\n" << run.screen;
        EXPECT_EQ(run.report_number, 0) << run.screen;
        EXPECT_TRUE(output == scene.old_output)
            << "the output is touched only after the input opens: "
            << (output ? std::to_string(output->size()) + " bytes" : "none");
        break;
      case EndWay::fails:
        EXPECT_EQ(*run.status, 255) << run.diagnostics;
        EXPECT_EQ(run.report_number, expected.number) << run.screen;
        EXPECT_FALSE(run.completed) << run.screen;
        if (i <= emptied && !expected.later) {
          // Not emptied yet: the old bytes stay; a new output may be there, empty.
          if (scene.old_output) {
            EXPECT_TRUE(output == scene.old_output)
                << "the output changed before it was emptied: "
                << (output ? std::to_string(output->size()) + " bytes" : "gone");
          } else {
            EXPECT_TRUE(!output || output->empty()) << e2e::escaped(output.value_or(""));
          }
        } else {
          ASSERT_TRUE(output.has_value()) << "the emptied output is gone";
          EXPECT_TRUE(document.starts_with(*output))
              << "the output is no prefix of the document: " << output->size() << " bytes";
        }
        break;
    }
    EXPECT_TRUE(input_after == input) << "the input was changed";
    EXPECT_EQ(run.log.handles_open, 0u) << "handles from the host left open";
    EXPECT_EQ(run.log.descriptors, clean.log.descriptors) << "descriptors left open";
    EXPECT_TRUE(run.terminal_restored) << run.terminal_problem << "\n" << run.screen;
    if (::testing::Test::HasFailure()) break;  // one call's story at a time
  }
  report_pairs(GetParam(), calls.size(), pairs);
}

INSTANTIATE_TEST_SUITE_P(Faults, EveryHostCall, ::testing::ValuesIn(every_case()), case_name);

}  // namespace
}  // namespace morvanel::e2e
