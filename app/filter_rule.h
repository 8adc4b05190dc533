// The conversion rule, stated once: its bytes, which input bytes it drops, and the plain step that
// decides one input byte. Every loop of the kernel, the kernel's plain steps and the byte-by-byte
// filter take them from here. The model that the tests and the benchmarks' reference conversion
// hold the filter to (filter_model.h) is written from the rule as the README states it, apart
// from this on purpose, so that a misreading of the rule shared with the product cannot hide.
//
// For each input byte b, with three remembered values (each a byte or none):
//   - 0x0D: a hard return when it is the first byte, ends an empty line (the byte two back is a
//     0x0D) or ends a line that wrote nothing (the last byte written is a 0x0A). In the last case
//     the line end written for the line before becomes a hard return too (the back-patch: 0x0D
//     over the byte before the last one written, then this 0x0D behind the last). Any other 0x0D
//     becomes 0x8D, a soft return.
//   - 0x0A: written only directly behind a 0x0D of the input.
//   - 0x20: dropped at the start, after a blank and after a 0x0A.
//   - Any other byte is copied.
#pragma once

namespace morvanel {

inline constexpr int kCarriageReturn = 0x0D;
inline constexpr int kLineFeed = 0x0A;
inline constexpr int kBlank = 0x20;
// A carriage return inside a paragraph: WordStar's soft return.
inline constexpr int kSoftReturn = 0x8D;
// No byte: before the first byte of the file, and in the state values before they are set.
inline constexpr int kNoByte = -1;

// Whether an input byte is dropped, given the input byte before it (kNoByte at the start): a blank
// at the start of the file, after a blank or at the start of a line, and a line feed that follows
// no carriage return.
constexpr bool is_dropped(int byte, int before) {
  return ((byte == kBlank) & ((before == kNoByte) | (before == kBlank) | (before == kLineFeed))) |
         ((byte == kLineFeed) & (before != kCarriageReturn));
}

// The three remembered values, each a byte value or kNoByte.
struct FilterCore {
  int previous = kNoByte;         // the input byte before the next one
  int before_previous = kNoByte;  // the input byte before that
  int last_written = kNoByte;     // the last byte written to the output
};

// What one input byte makes of the output.
struct FilterStep {
  int written = kNoByte;  // the byte written behind the output; kNoByte when the byte is dropped
  // The back-patch: the byte before the last one written so far (the carriage return of the line
  // end just written) becomes 0x0D, before `written` goes behind it.
  bool patch = false;
};

// Decides one input byte and moves the remembered values past it. Each way out returns its whole
// step at once: a caller that inlines it then has the step's parts as constants on each way, not
// as fields set on one way and tested again after the ways meet.
constexpr FilterStep filter_step(FilterCore& core, int byte) {
  const int previous = core.previous;
  const int before_previous = core.before_previous;
  core.before_previous = previous;
  core.previous = byte;
  if (byte == kCarriageReturn) {
    const bool patch = core.last_written == kLineFeed;
    const bool hard = previous == kNoByte || before_previous == kCarriageReturn || patch;
    core.last_written = hard ? kCarriageReturn : kSoftReturn;
    return {core.last_written, patch};
  }
  if (is_dropped(byte, previous)) return {kNoByte, false};
  core.last_written = byte;
  return {byte, false};
}

}  // namespace morvanel
