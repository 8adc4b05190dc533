#include "app/filter.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "app/filter_kernel.h"
#include "app/filter_rule.h"
#include "failures/failures.h"
#include "files/files.h"
#include "numbers/clock.h"

namespace morvanel {
namespace {

constexpr int kInput = kFilterInput;
constexpr int kOutput = kFilterOutput;

// The loop that a test or a benchmark chose, or none: then the best one.
std::optional<FilterLoop> chosen_loop;

int value_of(const ByteString& s) { return s.empty() ? kNoByte : s[0]; }
ByteString state_of(int value) {
  return value == kNoByte ? ByteString() : ByteString::of_byte(static_cast<std::uint8_t>(value));
}

}  // namespace

FilterCore core_of(const FilterState& state) {
  return {value_of(state.previous_byte), value_of(state.byte_before_previous),
          value_of(state.last_written)};
}
void keep_core(FilterState& state, const FilterCore& core) {
  state.previous_byte = state_of(core.previous);
  state.byte_before_previous = state_of(core.before_previous);
  state.last_written = state_of(core.last_written);
}

namespace {

// Converts the next bytes of file 1 in place, in the room of file 2, when its write buffer holds
// the two bytes in front of the room (or nothing has been written yet): then no back-patch
// reaches outside the room and the bytes in front of it. Returns false, with nothing done, when
// it cannot; sets `ended` when file 1 is at its end.
bool convert_in_place(FilterLoop loop, FilterCore& core, bool& ended) {
  std::size_t back = 2;
  std::span<char> room = write_room_with_back(kOutput, back, kFilterRoom);
  if (room.empty()) {
    // Nothing written yet: a back-patch comes only after a line feed has been written behind its
    // carriage return, so its two bytes are in the room.
    if (last_position(kOutput) != 0 || core.last_written != kNoByte) return false;
    back = 0;
    room = write_room(kOutput);
  }
  const std::span<char> free = room.subspan(back);
  const std::size_t n = read_into(kInput, free);
  ended = n == 0;
  if (ended) return true;
  auto* const bytes = reinterpret_cast<std::uint8_t*>(free.data());
  const BlockResult done = convert_block(loop, core, bytes, n, bytes, back);
  // The kernel stops only for a back-patch outside the room and the bytes in front of it, which
  // the choice of back rules out; the bytes of file 1 read here are in no other place.
  if (done.consumed != n) raise_error(kIllegalFunctionCall);
  commit(kOutput, done.produced);
  return true;
}

}  // namespace

void set_filter_loop(FilterLoop loop) { chosen_loop = loop; }

void filter_bytes(FilterState& state) {
  FilterCore core = core_of(state);
  bool read_any = false;
  const FilterLoop loop = chosen_loop ? *chosen_loop : best_filter_loop();
  const bool in_place = converts_in_place(loop);
  for (;;) {
    bool ended = false;
    if (in_place && convert_in_place(loop, core, ended)) {
      if (ended) break;
      read_any = true;
      continue;
    }
    const std::string_view in = read_ahead(kInput);
    if (in.empty()) break;  // at_end of file 1
    read_any = true;
    const std::span<char> room = write_room(kOutput);
    const std::size_t n = std::min(in.size(), room.size());
    const BlockResult done =
        convert_block(loop, core, reinterpret_cast<const std::uint8_t*>(in.data()), n,
                      reinterpret_cast<std::uint8_t*>(room.data()), 0);
    commit(kOutput, done.produced);
    advance(kInput, done.consumed);
    if (done.patch_before) {
      // A back-patch at the start of a block: the line end to rewrite is already handed over.
      const std::int32_t p = last_position(kOutput);
      put_bytes_at(kOutput, p - 1, state.carriage_return);
      put_bytes_at(kOutput, p + 1, state.carriage_return);
    }
  }
  if (read_any) state.read_buffer = state_of(core.previous);
  keep_core(state, core);
}

std::optional<float> convert_file(const ByteString& input_name, const ByteString& output_name,
                                  void (*filter)(FilterState&), FilterState* state_after) {
  // The read buffer starts as one blank, the carriage-return value is 0x0D and the three state
  // values start empty: FilterState's own starting values.
  FilterState state;
  set_error_trap();
  try {
    // The input is only read: it is opened for reading alone, and other programs see no writer.
    open_binary_to_read(input_name, kInput);
  } catch (const TrappedFailure&) {
    return std::nullopt;
  }
  clear_error_trap();

  // Writing mode empties a file that already has this name; byte access alone would leave its old
  // bytes beyond the end of the new document. The byte access goes on with the file that writing
  // mode opened and emptied, not with whatever the name reaches by then: another program that
  // renames or links the name meanwhile cannot make the document go over another file (the input
  // above all).
  open_output(output_name, kOutput);
  reopen_binary(kOutput);

  const float start_time = time_of_day();
  filter(state);
  close_file(kInput);
  close_file(kOutput);
  if (state_after != nullptr) *state_after = state;
  return start_time;
}

}  // namespace morvanel
