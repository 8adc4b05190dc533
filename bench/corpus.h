// The benchmark corpus: plain text of an exact size that looks like a typed document, the same
// bytes for the same seed and size on every machine; a smaller corpus is a prefix of a larger one
// with the same seed.
#pragma once

#include <cstdint>

namespace morvanel_bench {

// Writes size bytes of corpus to the file descriptor fd. A failed write ends the process with a
// message and status 1.
void write_corpus(int fd, std::uint64_t size, std::uint64_t seed);

// Inputs that are hard for the filter, of an exact size, the same bytes for the same seed:
//   mixed  line ends (CR LF), blanks and letters in equal shares, in random order
//   short  short paragraphs: one or two lines of a few letters, then an empty line
enum class HardCase { mixed, short_paragraphs };
void write_hard_case(int fd, std::uint64_t size, std::uint64_t seed, HardCase kind);

}  // namespace morvanel_bench
