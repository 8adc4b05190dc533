// The conversion one byte at a time (filter_bytes_by_byte, app/filter.h), which the tests and the
// benchmarks hold the block filter to. The program never calls it: its object in the filter's
// library goes only into the programs that do.
#include <cstdint>

#include "app/filter.h"
#include "app/filter_rule.h"
#include "files/files.h"

namespace morvanel {

void filter_bytes_by_byte(FilterState& state) {
  FilterCore core = core_of(state);
  ByteString& b = state.read_buffer;
  const ByteString soft_return = ByteString::of_byte(kSoftReturn);
  while (!at_end(kFilterInput)) {
    get_byte(kFilterInput, b);
    const FilterStep step = filter_step(core, b[0]);
    if (step.patch) {
      // The line end written for the line before becomes a hard return, then this one goes
      // behind it.
      const std::int32_t p = last_position(kFilterOutput);
      put_bytes_at(kFilterOutput, p - 1, state.carriage_return);
      put_bytes_at(kFilterOutput, p + 1, b);
    } else if (step.written != kNoByte) {
      put_bytes(kFilterOutput, step.written == b[0] ? b : soft_return);
    }
  }
  keep_core(state, core);
}

}  // namespace morvanel
