// What a conversion must do when one of its host calls fails, for the two loops that fail every
// call with every fault: the one in the process (app/conversion_faults_test.cpp) and the one
// that runs the whole program in a terminal (tests/host_faults_test.cpp). Both run the same
// scenes, and judge each (call, fault) by the same expectations, over the calls of a run without
// a fault as the fault host records them (files/fault_host_test_support.h).
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <ostream>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "files/fault_host_test_support.h"

namespace morvanel::conversion_faults {

// Paragraphs with every case of the conversion: soft and hard returns, runs of blanks, leading
// blanks, a line of blanks, lone carriage returns and line feeds, 0x00, 0x1A and 0x8D.
inline std::string small_document() {
  using namespace std::string_literals;
  const std::string paragraph =
      "  The  quick brown fox\r\njumps over   the lazy dog.\r\n\r\n"
      "   \r\nA line\rwith a lone CR, and\na lone LF.\r\n\t\r\n"
      "bytes \x00 \x1A \x8D\xE9 end\r\r\n\r\n\r\n\r\n"s;
  std::string text;
  while (text.size() < 6000) text += paragraph;
  return text;
}

// One conversion set up in a folder: the files there before the run, and the names typed.
struct Scene {
  std::string name;
  std::string input_typed;
  std::filesystem::path input;  // relative to the folder
  std::string output_typed;
  std::filesystem::path output;
  std::optional<std::string> old_output;  // an output file that is there before the run
  // Typed names whose host entry is spelled in another case, so that only a listing finds it
  // where the host tells the cases apart.
  std::set<std::string> found_by_listing;
};

inline const Scene kScenes[] = {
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

// The entry's name that a call was about.
inline std::string name_of(const CallRecord& call) {
  const std::size_t blank = call.detail.find(' ');
  return call.detail.substr(0, blank);
}

// Whether the call's detail holds the word behind a blank. (Searched for in place: g++ 12 on
// 32-bit x86 takes the joined string of a blank and the word for an overlapping copy.)
inline bool detail_says(const CallRecord& call, std::string_view word) {
  const std::string_view detail = call.detail;
  for (std::size_t at = detail.find(word); at != std::string_view::npos;
       at = detail.find(word, at + 1)) {
    if (at > 0 && detail[at - 1] == ' ') return true;
  }
  return false;
}

// The error number of a host error on a call that the layer cannot absorb: the host-failure table
// (a file that does not exist when opening for byte access 53, a folder of the path 76, no room
// for a new entry 67, fewer bytes written 61, a lock held by another program 70, any other refused
// access 75, any other disk failure 57).
inline int number_for(Fault fault, const CallRecord& call) {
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
inline bool absorbed(Fault fault, const CallRecord& call, std::size_t index,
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
  // A folder that cannot be listed: the name stands as typed, which finds the entry only when it
  // is spelled so on the host (or when it is to be made).
  if (call.kind == HostCallKind::list_folder && fault == Fault::refused) {
    const CallRecord& looked_up = calls.at(index - 1);
    return !scene.found_by_listing.contains(name_of(looked_up));
  }
  // A working folder whose path the host cannot name is named by the identities of its folders.
  if (call.kind == HostCallKind::working_path && fault == Fault::refused) return true;
  return false;
}

// How a run must end that fails call `index` of the calls of a run without a fault with the
// fault; `refusal`: whether the host's code for the fault is an access refusal in its table.
inline Expected expected_end(Fault fault, bool refusal, std::size_t index,
                             const std::vector<CallRecord>& calls, const Scene& scene) {
  const CallRecord& call = calls.at(index);
  // An open of an existing file whose access is refused is tried again with a narrower one: the
  // input, asked for reading, then opens for writing only, and its first read is refused. Where
  // the host refuses the open itself for another holder's share, a lock conflict is such a
  // refusal too.
  if (call.kind == HostCallKind::open_file && !detail_says(call, "create") && refusal) {
    if (call.trapped) return {EndWay::fails, 75, true};
    return {EndWay::completes, 0};
  }
  if (absorbed(fault, call, index, calls, scene)) return {EndWay::completes, 0};
  if (call.trapped) return {EndWay::aborts, 0};
  return {EndWay::fails, number_for(fault, call)};
}

// The index of the call that empties the output (the cut to length 0 that ends writing mode), or
// the count of the calls when none does.
inline std::size_t emptying_call(const std::vector<CallRecord>& calls) {
  for (std::size_t i = 0; i < calls.size(); ++i) {
    if (calls[i].kind == HostCallKind::cut && calls[i].detail == "0") return i;
  }
  return calls.size();
}

// Whether a run fails the call with the fault: the fault fits the call's kind, and a short
// transfer is of more than one byte.
inline bool to_fail(Fault fault, const CallRecord& call) {
  if (!fault_fits(fault, call.kind)) return false;
  return !((fault == Fault::short_read || fault == Fault::short_write) && call.detail == "1");
}

// One parameter of a loop: a scene, and the fault made on each of its calls in turn.
struct Case {
  const Scene* scene;
  Fault fault;
};

inline void PrintTo(const Case& c, std::ostream* os) {
  *os << c.scene->name << "/" << fault_name(c.fault);
}

inline std::vector<Case> every_case() {
  std::vector<Case> cases;
  for (const Scene& scene : kScenes) {
    for (const Fault fault : kEveryFault) cases.push_back({&scene, fault});
  }
  return cases;
}

inline std::string case_name(const ::testing::TestParamInfo<Case>& p) {
  return p.param.scene->name + "_" + std::string(fault_name(p.param.fault));
}

// How many (call, fault) pairs a loop ran, in the test's record and its output.
inline void report_pairs(const Case& c, std::size_t calls, std::size_t pairs) {
  ::testing::Test::RecordProperty("pairs", static_cast<int>(pairs));
  std::printf("%s/%s: %zu calls, %zu (call, fault) pairs\n", c.scene->name.c_str(),
              std::string(fault_name(c.fault)).c_str(), calls, pairs);
}

}  // namespace morvanel::conversion_faults
