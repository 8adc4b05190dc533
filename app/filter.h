// The conversion filter: reads file 1 from its first byte to its last and writes file 2 as a
// WordStar document, by the rule of app/filter_rule.h, which the kernel (app/filter_kernel.h) takes
// block by block. previous_byte and
// byte_before_previous follow the input; last_written follows the output.
#pragma once

#include <optional>

#include "app/filter_kernel.h"
#include "failures/byte_string.h"
#include "files/files.h"

namespace morvanel {

// The files the filter works on: its input and its output.
inline constexpr int kFilterInput = 1;
inline constexpr int kFilterOutput = 2;

// How much room filter_bytes asks for in file 2 when it converts in place, so that each read of
// file 1 is a large one: half a block.
inline constexpr std::size_t kFilterRoom = kFileBlock / 2;

// What the filter works on besides files 1 and 2. The conversion run prepares it: the read
// buffer one blank, the carriage-return value 0x0D, the three state values empty.
struct FilterState {
  ByteString read_buffer = " ";
  ByteString carriage_return = ByteString::of_byte(0x0D);
  ByteString previous_byte;
  ByteString byte_before_previous;
  ByteString last_written;
};

// The state's three values as the kernel and its plain steps take them, and back.
FilterCore core_of(const FilterState& state);
void keep_core(FilterState& state, const FilterCore& core);

// Converts the rest of file 1 into file 2 and returns when file 1 is exhausted. It feeds the
// kernel (app/filter_kernel.h) whole blocks, each read from file 1 straight into the room of file
// 2 and converted there in place (an output byte never lies behind its input byte), so that one
// buffer serves both files; a loop that needs its output apart from its input gets the read
// buffer of file 1 and the room of file 2. What it writes, and every failure it meets, is the same
// as the byte by byte form below would give.
void filter_bytes(FilterState& state);

// Which loop filter_bytes hands its blocks to: by default best_filter_loop(). All give the same
// document; tests and benchmarks choose one to check or measure it.
void set_filter_loop(FilterLoop loop);

// The same conversion one byte at a time, each step (filter_step) with its own at_end, get_byte,
// put_bytes, last_position and put_bytes_at: the file operations of the conversion as the steps
// make them one by one. The tests hold filter_bytes to it, failures included, and the benchmarks
// measure what the blocks save. Test support, never called by the program: it stands in a file of
// its own (app/filter_by_byte_test_support.cpp), which only the programs that call it take in.
void filter_bytes_by_byte(FilterState& state);

// The conversion's sequence: opens input_name as file 1 under the error trap, empties and opens
// output_name as file 2, reads the clock, runs the filter (filter_bytes, or another form of it)
// from FilterState's starting values until file 1 is exhausted, and closes both files. Returns
// the clock's reading, or nothing, with nothing else done, when the input could not be opened.
// Any other failure is raised. state_after, when given, receives the filter's state at its end.
std::optional<float> convert_file(const ByteString& input_name, const ByteString& output_name,
                                  void (*filter)(FilterState&) = filter_bytes,
                                  FilterState* state_after = nullptr);

}  // namespace morvanel
