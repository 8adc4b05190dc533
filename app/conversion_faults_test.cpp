// Every host call of a conversion failed on purpose, on the platform's own host and its table of
// error codes: on Windows (under Wine) as on a POSIX host.
//
// The conversion's sequence (convert_file) runs over a host that fails its Nth file call with a
// chosen fault (files/fault_host_test_support.h), which answers each fault with the host's own
// code for it. A first run fails nothing and gives the calls the conversion makes; then, for
// every call and every fault that can happen to it, a run fails that call, and each run must:
//   - end the right way: with the whole document when the layer can absorb the fault (an
//     interrupted call, a short transfer, a hint refused); through the error trap while it is set
//     (the input being opened); otherwise with the failure whose error number the fault gives,
//     the host's code kept beside it;
//   - leave the input as it was;
//   - leave the output as it was until it is emptied, and from then on hold a prefix of the
//     document that the plain model of the conversion (app/filter_model.h) gives;
//   - close every handle the host gave out.
// The end-to-end form of this test (tests/host_faults_test.cpp) runs the whole program in a
// terminal on each host (the Windows build's under Wine), and checks the screens, the descriptors
// and the terminal besides. Both run
// the scenes of app/conversion_faults_test_support.h, and judge each run by its expectations.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "app/conversion_faults_test_support.h"
#include "app/filter.h"
#include "app/filter_model.h"
#include "failures/failures.h"
#include "files/fault_host_test_support.h"
#include "files/files.h"

namespace morvanel {
namespace {

namespace fs = std::filesystem;
using namespace conversion_faults;

void write_file(const fs::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

std::optional<std::string> contents(const fs::path& path) {
  if (!fs::exists(path)) return std::nullopt;
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// A fresh temporary folder, the working folder while it lives.
class WorkFolder {
 public:
  WorkFolder() : saved_(fs::current_path()) {
    static std::mt19937_64 names{std::random_device{}()};
    path_ = fs::temp_directory_path() / ("morvanel-conversion-faults-" + std::to_string(names()));
    fs::create_directories(path_);
    fs::current_path(path_);
  }
  ~WorkFolder() {
    fs::current_path(saved_);
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }
  WorkFolder(const WorkFolder&) = delete;
  WorkFolder& operator=(const WorkFolder&) = delete;

 private:
  fs::path saved_;
  fs::path path_;
};

struct Outcome {
  EndWay way = EndWay::completes;
  int number = 0;
  int host_error = 0;
  std::vector<CallRecord> calls;
  bool fault_made = false;
  std::size_t handles_open = 0;
  std::optional<std::string> output;
  std::optional<std::string> input;
};

// One conversion of the scene in a fresh folder, failing call `number` with the fault (0: none).
// Every file the run left open is closed, as the program's end closes them.
Outcome run_scene(const Scene& scene, std::uint64_t number, Fault fault, const std::string& text) {
  WorkFolder folder;
  if (scene.input.has_parent_path()) fs::create_directories(scene.input.parent_path());
  write_file(scene.input, text);
  if (scene.old_output) write_file(scene.output, *scene.old_output);

  Outcome out;
  FaultHost faults;
  faults.fail_call(number, fault);
  set_host(&faults);
  try {
    const std::optional<float> start =
        convert_file(ByteString(scene.input_typed), ByteString(scene.output_typed));
    out.way = start ? EndWay::completes : EndWay::aborts;
  } catch (const ProgramEnd& end) {
    out.way = EndWay::fails;
    out.number = end.number;
    out.host_error = end.host_error;
  }
  close_all(EndKind::failure);
  set_host(nullptr);
  out.calls = faults.calls();
  out.fault_made = faults.fault_made();
  out.handles_open = faults.handles_open();
  out.output = contents(scene.output);
  out.input = contents(scene.input);
  return out;
}

// What is wrong with a run that was to take the abort path, or nothing.
std::string abort_problems(const Outcome& run, const Scene& scene, const std::string& text) {
  std::string problems;
  if (!run.fault_made) problems += "the fault was not made; ";
  if (run.way != EndWay::aborts) {
    problems += "no abort: ended by " + std::to_string(run.number) + "; ";
  }
  if (run.output != scene.old_output) problems += "the output was touched; ";
  if (run.input != text) problems += "the input was changed; ";
  if (run.handles_open != 0) problems += "handles from the host left open; ";
  return problems;
}

class EveryConversionCall : public ::testing::TestWithParam<Case> {
 protected:
  void TearDown() override {
    close_all(EndKind::failure);
    set_host(nullptr);
  }
};

TEST_P(EveryConversionCall, FailedEndsRightAndKeepsAPrefixOfTheModelsDocument) {
  const Scene& scene = *GetParam().scene;
  const Fault fault = GetParam().fault;
  const std::string input = small_document();
  const std::string document = model_document(input);
  const int code = FaultHost().code_of(fault);
  const bool refusal = platform_host().errors().is_access_refusal(code);

  // The run without a fault: the calls a conversion makes.
  const Outcome clean = run_scene(scene, 0, fault, input);
  ASSERT_EQ(clean.way, EndWay::completes) << clean.number;
  ASSERT_TRUE(clean.output == document) << "the conversion without a fault";
  const std::vector<CallRecord>& calls = clean.calls;
  ASSERT_GT(calls.size(), 10u);
  const std::size_t emptied = emptying_call(calls);
  ASSERT_LT(emptied, calls.size()) << "no call empties the output";

  std::size_t pairs = 0;
  for (std::size_t i = 0; i < calls.size(); ++i) {
    if (!to_fail(fault, calls[i])) continue;
    ++pairs;
    const Expected expected = expected_end(fault, refusal, i, calls, scene);
    SCOPED_TRACE("call " + std::to_string(i + 1) + " " + std::string(call_name(calls[i].kind)) +
                 " " + calls[i].detail + (calls[i].trapped ? " (trapped)" : ""));

    if (expected.way == EndWay::aborts) {
      // The error trap, once it has caught a failure, stays in its recovery until the program
      // ends: each abort is a program of its own.
      EXPECT_EXIT(
          {
            const Outcome run = run_scene(scene, i + 1, fault, input);
            const std::string problems = abort_problems(run, scene, input);
            std::fputs(problems.c_str(), stderr);
            std::fflush(stderr);
            std::exit(problems.empty() ? 0 : 1);
          },
          ::testing::ExitedWithCode(0), "");
      if (::testing::Test::HasFailure()) break;
      continue;
    }

    const Outcome run = run_scene(scene, i + 1, fault, input);
    ASSERT_GE(run.calls.size(), i + 1);
    EXPECT_TRUE(run.calls[i].failed) << "the fault was not made where the first run said";
    EXPECT_EQ(run.calls[i].kind, calls[i].kind) << "the runs made different calls";
    switch (expected.way) {
      case EndWay::completes:
        EXPECT_EQ(run.way, EndWay::completes) << "the fault was to be absorbed: " << run.number;
        EXPECT_TRUE(run.output == document)
            << "the fault was to be absorbed, and the output is not the document: "
            << (run.output ? std::to_string(run.output->size()) + " bytes" : "none");
        break;
      case EndWay::aborts:
        break;
      case EndWay::fails:
        EXPECT_EQ(run.way, EndWay::fails);
        EXPECT_EQ(run.number, expected.number);
        if (!expected.later) {
          EXPECT_EQ(run.host_error, code) << "the host's code beside it";
        }
        if (i <= emptied && !expected.later) {
          // Not emptied yet: the old bytes stay; a new output may be there, empty.
          if (scene.old_output) {
            EXPECT_TRUE(run.output == scene.old_output)
                << "the output changed before it was emptied: "
                << (run.output ? std::to_string(run.output->size()) + " bytes" : "gone");
          } else {
            EXPECT_TRUE(!run.output || run.output->empty()) << run.output->size() << " bytes";
          }
        } else {
          ASSERT_TRUE(run.output.has_value()) << "the emptied output is gone";
          EXPECT_TRUE(document.starts_with(*run.output))
              << "the output is no prefix of the document: " << run.output->size() << " bytes";
        }
        break;
    }
    EXPECT_TRUE(run.input == input) << "the input was changed";
    EXPECT_EQ(run.handles_open, 0u) << "handles from the host left open";
    if (::testing::Test::HasFailure()) break;  // one call's story at a time
  }
  report_pairs(GetParam(), calls.size(), pairs);
}

INSTANTIATE_TEST_SUITE_P(Faults, EveryConversionCall, ::testing::ValuesIn(every_case()), case_name);

}  // namespace
}  // namespace morvanel
