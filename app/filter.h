// The conversion filter: reads file 1 from its first byte to its last and writes file 2 as a
// WordStar document.
//
// Each input byte b is decided from b and three remembered values:
//   - 0x0D: a hard return when it is the first byte, ends an empty line (the byte two back is a
//     0x0D) or ends a line that wrote nothing (the last byte written is a 0x0A). In the last case
//     the line end written for the line before becomes a hard return too (the back-patch: 0x0D at
//     the byte before the last, then this 0x0D behind the last). Any other 0x0D becomes 0x8D.
//   - 0x0A: written only directly behind a 0x0D of the input.
//   - 0x20: dropped at the start, after a blank and after a 0x0A.
//   - Any other byte is copied.
// previous_byte and byte_before_previous follow the input; last_written follows the output.
#pragma once

#include "failures/byte_string.h"

namespace morvanel {

// What the filter works on besides files 1 and 2. The conversion run prepares it: the read
// buffer one blank, the carriage-return value 0x0D, the three state values empty.
struct FilterState {
  ByteString read_buffer = " ";
  ByteString carriage_return = ByteString::of_byte(0x0D);
  ByteString previous_byte;
  ByteString byte_before_previous;
  ByteString last_written;
};

// Converts the rest of file 1 into file 2 and returns when file 1 is exhausted. It works on whole
// blocks, each read from file 1 straight into the room of file 2 and converted there in place (an
// output byte never lies behind its input byte), so that one buffer serves both files. A vector
// loop decides 32 bytes at a time; bytes next to a block end and the rare blocks it leaves go
// through the steps above. What it writes, and every failure it meets, is the same as the byte by
// byte form below would give.
void filter_bytes(FilterState& state);

// Which loop filter_bytes runs on its blocks: the fastest this processor has (AVX2, else SSE2),
// the SSE2 one, or the plain steps alone. All give the same document; tests and benchmarks choose
// one to check or measure it.
enum class FilterPath { best, sse2, plain };
void set_filter_path(FilterPath path);

// The same conversion one byte at a time, each step with its own at_end, get_byte, put_bytes,
// last_position and put_bytes_at: the plain form of the steps, kept for comparison.
void filter_bytes_by_byte(FilterState& state);

}  // namespace morvanel
