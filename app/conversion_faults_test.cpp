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
// The end-to-end form of this test (tests/host_faults_test.cpp) runs the whole program on a POSIX
// host in a terminal, and checks the screens, the descriptors and the terminal besides.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "app/filter.h"
#include "app/filter_model.h"
#include "failures/failures.h"
#include "files/fault_host_test_support.h"
#include "files/files.h"

namespace morvanel {
namespace {

namespace fs = std::filesystem;
using namespace std::string_literals;

// Paragraphs with every case of the conversion: soft and hard returns, runs of blanks, leading
// blanks, a line of blanks, lone carriage returns and line feeds, 0x00, 0x1A and 0x8D.
std::string small_document() {
  const std::string paragraph =
      "  The  quick brown fox\r\njumps over   the lazy dog.\r\n\r\n"
      "   \r\nA line\rwith a lone CR, and\na lone LF.\r\n\t\r\n"
      "bytes \x00 \x1A \x8D\xE9 end\r\r\n\r\n\r\n\r\n"s;
  std::string text;
  while (text.size() < 6000) text += paragraph;
  return text;
}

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

// One conversion set up in a folder: the files there before the run, and the names given.
struct Scene {
  std::string name;
  std::string input_typed;
  fs::path input;  // relative to the folder
  std::string output_typed;
  fs::path output;
  std::optional<std::string> old_output;  // an output file that is there before the run
  // Typed names whose host entry is spelled in another case, so that only a listing finds it
  // where the host tells the cases apart.
  std::set<std::string> found_by_listing;
};

const Scene kScenes[] = {
    // Names typed in capitals for entries in lower case, in a folder; a new output file.
    {"NewOutputFoundByListing", "DOCS\\IN.TXT", "docs/in.txt", "OUT.WS", "OUT.WS", std::nullopt,
     {"DOCS", "IN.TXT"}},
    // Names spelled as the host has them; an output file longer than the new document.
    {"LongerOutputEmptiedFirst", "IN.TXT", "IN.TXT", "OLD.WS", "OLD.WS",
     std::string(20000, 'o') + "old bytes past the new end\r\n", {}},
};

enum class EndWay { completes, aborts, fails };

struct Expected {
  EndWay way = EndWay::completes;
  int number = 0;  // fails: the error number
  // fails: the failure comes from a later call, once the output has been emptied.
  bool later = false;
};

std::string name_of(const CallRecord& call) {
  const std::size_t blank = call.detail.find(' ');
  return call.detail.substr(0, blank);
}

bool detail_says(const CallRecord& call, std::string_view word) {
  return call.detail.find(" "s + std::string(word)) != std::string::npos;
}

// The error number of a fault on a call that the layer cannot absorb (a file that does not exist
// when opening for byte access 53, a folder of the path 76, no room for a new entry 67, fewer
// bytes written 61, a lock held by another program 70, any other refused access 75, any other
// disk failure 57).
int number_for(Fault fault, const CallRecord& call) {
  const bool transfer = call.kind == HostCallKind::read_at || call.kind == HostCallKind::write_at ||
                        call.kind == HostCallKind::cut || call.kind == HostCallKind::close_file;
  switch (fault) {
    case Fault::io_error:
      return 57;
    case Fault::no_space:
      return transfer ? 61 : 67;
    case Fault::refused:
      return 75;
    case Fault::locked:
      return 70;
    case Fault::vanished:
      if (transfer) return 75;
      if (call.kind == HostCallKind::open_file) return detail_says(call, "create") ? 76 : 53;
      if (call.kind == HostCallKind::describe ||
          (call.kind == HostCallKind::look_up && detail_says(call, "follow"))) {
        // The entry being opened, or just opened.
        return 53;
      }
      return 76;
    default:
      break;
  }
  return 0;
}

// Whether the layer absorbs the fault on this call, so that the run goes on to its normal end.
bool absorbed(Fault fault, const CallRecord& call, std::size_t index,
              const std::vector<CallRecord>& calls, const Scene& scene) {
  if (fault == Fault::interrupted || fault == Fault::short_read || fault == Fault::short_write) {
    return true;  // the call is made again, or the rest of the bytes moved
  }
  // Hints and reservations change nothing that can be seen, and a folder that was only searched
  // has nothing to finish at its close.
  if (call.kind == HostCallKind::advise_sequential || call.kind == HostCallKind::reserve ||
      call.kind == HostCallKind::close_folder) {
    return true;
  }
  // Only a lock held by another program refuses the file; a host without locks is no refusal.
  if (call.kind == HostCallKind::lock) return fault != Fault::locked;
  // An entry not found under its own spelling is looked for in the folder's listing.
  if (call.kind == HostCallKind::look_up && !detail_says(call, "follow") &&
      fault == Fault::vanished) {
    return true;
  }
  // Before creating the output, the layer checks what it can describe; the open has the last word.
  if (call.kind == HostCallKind::look_up && detail_says(call, "follow")) {
    for (std::size_t i = index + 1; i < calls.size(); ++i) {
      if (calls[i].kind == HostCallKind::open_file) return detail_says(calls[i], "create");
    }
  }
  // A folder that cannot be listed: the name stands as given, which finds the entry only when it
  // is spelled so on the host (or when it is to be made).
  if (call.kind == HostCallKind::list_folder && fault == Fault::refused) {
    const CallRecord& looked_up = calls.at(index - 1);
    return !scene.found_by_listing.contains(name_of(looked_up));
  }
  // A working folder whose path the host cannot name is named by the identities of its folders.
  if (call.kind == HostCallKind::working_path && fault == Fault::refused) return true;
  return false;
}

Expected expected_end(Fault fault, int code, std::size_t index,
                      const std::vector<CallRecord>& calls, const Scene& scene) {
  const CallRecord& call = calls.at(index);
  // An open of an existing file whose access is refused is tried again with a narrower one: the
  // input, asked for reading, then opens for writing only, and its first read is refused. Where
  // the host refuses the open itself for another holder's share, a lock conflict is such a
  // refusal too.
  if (call.kind == HostCallKind::open_file && !detail_says(call, "create") &&
      platform_host().errors().is_access_refusal(code)) {
    if (call.trapped) return {EndWay::fails, 75, true};
    return {EndWay::completes, 0};
  }
  if (absorbed(fault, call, index, calls, scene)) return {EndWay::completes, 0};
  if (call.trapped) return {EndWay::aborts, 0};
  return {EndWay::fails, number_for(fault, call)};
}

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

struct Case {
  const Scene* scene;
  Fault fault;
};

void PrintTo(const Case& c, std::ostream* os) {
  *os << c.scene->name << "/" << fault_name(c.fault);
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

  // The run without a fault: the calls a conversion makes.
  const Outcome clean = run_scene(scene, 0, fault, input);
  ASSERT_EQ(clean.way, EndWay::completes) << clean.number;
  ASSERT_TRUE(clean.output == document) << "the conversion without a fault";
  const std::vector<CallRecord>& calls = clean.calls;
  ASSERT_GT(calls.size(), 10u);
  // The calls up to the one that empties the output (the cut to length 0 that ends writing mode).
  std::size_t emptied = calls.size();
  for (std::size_t i = 0; i < calls.size(); ++i) {
    if (calls[i].kind == HostCallKind::cut && calls[i].detail == "0") {
      emptied = i;
      break;
    }
  }
  ASSERT_LT(emptied, calls.size()) << "no call empties the output";

  std::size_t pairs = 0;
  for (std::size_t i = 0; i < calls.size(); ++i) {
    if (!fault_fits(fault, calls[i].kind)) continue;
    if ((fault == Fault::short_read || fault == Fault::short_write) && calls[i].detail == "1") {
      continue;  // one byte cannot come short
    }
    ++pairs;
    const Expected expected = expected_end(fault, code, i, calls, scene);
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
  RecordProperty("pairs", static_cast<int>(pairs));
  std::printf("%s/%s: %zu calls, %zu (call, fault) pairs\n", scene.name.c_str(),
              std::string(fault_name(fault)).c_str(), calls.size(), pairs);
}

std::vector<Case> every_case() {
  std::vector<Case> cases;
  for (const Scene& scene : kScenes) {
    for (const Fault fault : kEveryFault) cases.push_back({&scene, fault});
  }
  return cases;
}

INSTANTIATE_TEST_SUITE_P(Faults, EveryConversionCall, ::testing::ValuesIn(every_case()),
                         [](const auto& p) {
                           return p.param.scene->name + "_" +
                                  std::string(fault_name(p.param.fault));
                         });

}  // namespace
}  // namespace morvanel
