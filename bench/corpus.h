// The benchmark corpus: plain text of an exact size that looks like a typed document, the same
// bytes for the same seed and size on every machine; a smaller corpus is a prefix of a larger one
// with the same seed.
#pragma once

#include <cstdint>

namespace morvanel_bench {

// Writes size bytes of corpus to the file descriptor fd. A failed write ends the process with a
// message and status 1.
void write_corpus(int fd, std::uint64_t size, std::uint64_t seed);

}  // namespace morvanel_bench
