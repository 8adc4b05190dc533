// Support for the tests and the fuzzer of the conversion: inputs drawn from a random source, and
// a document made by feeding the kernel an input in blocks, the way the file layer feeds it, but
// with the block edges, the bytes kept in front of each block and the place of each block in
// memory chosen by a random source.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <ostream>
#include <random>
#include <string>
#include <string_view>

#include "app/filter_kernel.h"

namespace morvanel {

// Loops print by name in the messages of tests.
inline void PrintTo(FilterLoop loop, std::ostream* os) { *os << filter_loop_name(loop); }
inline void PrintTo(const EmulatedLoop& loop, std::ostream* os) {
  *os << filter_loop_name(loop.loop);
}

}  // namespace morvanel

namespace morvanel::testing_support {

// Why a loop cannot run here, for a test or a fuzzer to say that it skipped it; empty when it can.
inline std::string why_not_here(FilterLoop loop) {
  if (has_filter_loop(loop)) return {};
  const std::string name = filter_loop_name(loop);
  if (!is_built(loop)) return "the " + name + " loop is not built for this processor family";
  return "this processor does not report every instruction set of the " + name + " loop";
}

// Inputs for the tests of the conversion, drawn from a random source.

// Bytes that need decisions, most of them: line ends, blanks, 0x8D, and now and then others.
template <class Random>
std::string decision_bytes(std::size_t size, Random& random) {
  const char common[] = {'\r', '\n', ' ', ' ', 'a', '\t', '\0', '\x8D'};
  std::string input(size, '\0');
  for (char& c : input) {
    const auto pick = random() % 16;
    c = pick < 8 ? common[pick] : pick < 12 ? static_cast<char>(random()) : 'x';
  }
  return input;
}

// Prose with single blanks, indented lines, blanks before line ends and empty lines of blanks:
// blocks with no dropped byte, one, and several, and carriage returns behind dropped blanks.
template <class Random>
std::string prose(std::size_t size, Random& random) {
  std::string text;
  while (text.size() < size) {
    const auto pick = random() % 100;
    text += pick < 80   ? "word "
            : pick < 88 ? "  indented "
            : pick < 94 ? "end.\r\n"
            : pick < 96 ? "end.  \r\n"
            : pick < 98 ? "\r\n \r\n"
                        : "\r\n\r\n";
  }
  text.resize(size);
  return text;
}

struct KernelFeed {
  std::string document;
  FilterCore core;
  std::size_t blocks = 0;
  std::size_t patches_before = 0;  // back-patches that the feeder made, as the file layer does
};

// Converts input with one loop in blocks of 1 to max_block bytes. Each block of 32 bytes or more
// (enough for a vector loop to start) sits at the end of a buffer of its own, so that a read past
// it is a read past the buffer (which AddressSanitizer sees), at a random offset from a 32-byte
// boundary; shorter ones, which only the plain steps take, share one buffer. In front of each
// block lie 0, 1 or 2 of the bytes written so far (the back bytes). When the loop converts in
// place, about half of the blocks are converted in their own buffer, the others into a second one.
inline KernelFeed feed_kernel(FilterLoop loop, std::string_view input, std::size_t max_block,
                              std::mt19937_64& random) {
  KernelFeed feed;
  std::string& doc = feed.document;
  std::uint8_t small_in[64];
  std::uint8_t small_out[64];
  std::size_t at = 0;
  while (at < input.size()) {
    // The draws are 64-bit; on a 32-bit processor they are cut to size_t once they are small.
    const auto draw = [&random](std::size_t below) {
      return static_cast<std::size_t>(random() % below);
    };
    const std::size_t n = std::min<std::size_t>(input.size() - at, 1 + draw(max_block));
    const std::size_t back = std::min<std::size_t>(doc.size(), draw(3));
    const std::size_t offset = draw(32);
    const bool in_place = converts_in_place(loop) && random() % 2 == 0;
    const bool small = n < 32;
    // The input block, at the end of its buffer.
    std::unique_ptr<std::uint8_t[]> in_buffer;
    if (!small) in_buffer.reset(new std::uint8_t[offset + back + n]);
    std::uint8_t* const in = (small ? small_in : in_buffer.get()) + offset + back;
    std::memcpy(in, input.data() + at, n);
    // The output, with the back bytes in front of it.
    std::unique_ptr<std::uint8_t[]> out_buffer;
    std::uint8_t* out = in;
    if (!in_place) {
      if (!small) out_buffer.reset(new std::uint8_t[back + n]);
      out = (small ? small_out : out_buffer.get()) + back;
    }
    std::memcpy(out - back, doc.data() + doc.size() - back, back);
    const BlockResult result = convert_block(loop, feed.core, in, n, out, back);
    doc.replace(doc.size() - back, back, reinterpret_cast<const char*>(out - back),
                back + result.produced);
    if (result.patch_before) {
      // A back-patch needs a line end of two bytes written before it; without one the document
      // cannot match.
      if (doc.size() < 2) doc += '?';
      doc[doc.size() - 2] = '\r';
      doc += '\r';
      ++feed.patches_before;
    }
    if (result.consumed == 0) {
      doc += "<nothing consumed>";
      break;
    }
    at += result.consumed;
    ++feed.blocks;
  }
  return feed;
}

}  // namespace morvanel::testing_support
