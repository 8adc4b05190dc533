// The bytes of the conversion rule, and which input bytes it drops: every loop of the kernel, its
// plain steps and the byte-by-byte filter take them from here. The model that the tests and the
// benchmarks' reference conversion hold the filter to (filter_model.h) is written from the rule as
// the README states it, apart from this on purpose, so that a misreading of the rule shared with
// the product cannot hide.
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

}  // namespace morvanel
