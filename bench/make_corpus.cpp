// make_corpus: writes a plain-text corpus of an exact size for the speed and memory benchmarks.
//
//   make_corpus [--seed N] [--kind prose|mixed|short] SIZE OUTPUT
//
// SIZE is a byte count with an optional binary suffix K, M or G (16M = 16 MiB). OUTPUT is a file
// name, or - for standard output. The same seed and size always give the same bytes, and a
// smaller corpus is a prefix of a larger one made with the same seed. bench/corpus.cpp says what
// the text looks like. --kind mixed and --kind short write the hard cases of bench/corpus.h instead
// of prose.

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <vector>

#include "bench/corpus.h"

namespace {

bool parse_size(const char* text, std::uint64_t& size) {
  char* end = nullptr;
  errno = 0;
  const unsigned long long n = std::strtoull(text, &end, 10);
  if (errno != 0 || end == text) return false;
  std::uint64_t scale = 1;
  if (*end == 'K' || *end == 'k') {
    scale = 1ull << 10;
    ++end;
  } else if (*end == 'M' || *end == 'm') {
    scale = 1ull << 20;
    ++end;
  } else if (*end == 'G' || *end == 'g') {
    scale = 1ull << 30;
    ++end;
  }
  if (*end != '\0' || n > (UINT64_MAX / scale)) return false;
  size = n * scale;
  return true;
}

int usage() {
  std::fprintf(stderr,
               "usage: make_corpus [--seed N] [--kind prose|mixed|short] SIZE OUTPUT\n"
               "  SIZE   bytes, or with a suffix K, M or G (binary units), e.g. 1G\n"
               "  OUTPUT a file name, or - for standard output\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  std::uint64_t seed = 1;
  std::string_view kind = "prose";
  std::vector<const char*> positional;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--seed" && i + 1 < argc) {
      char* end = nullptr;
      seed = std::strtoull(argv[++i], &end, 0);
      if (*end != '\0') return usage();
    } else if (arg == "--kind" && i + 1 < argc) {
      kind = argv[++i];
      if (kind != "prose" && kind != "mixed" && kind != "short") return usage();
    } else if (arg == "-h" || arg == "--help") {
      usage();
      return 0;
    } else {
      positional.push_back(argv[i]);
    }
  }
  std::uint64_t size = 0;
  if (positional.size() != 2 || !parse_size(positional[0], size)) return usage();

  const std::string_view name = positional[1];
  int fd = STDOUT_FILENO;
  if (name != "-") {
    fd = ::open(positional[1], O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0) {
      std::fprintf(stderr, "make_corpus: %s: %s\n", positional[1], std::strerror(errno));
      return 1;
    }
  }
  if (kind == "prose") {
    morvanel_bench::write_corpus(fd, size, seed);
  } else {
    morvanel_bench::write_hard_case(fd, size, seed,
                                    kind == "mixed" ? morvanel_bench::HardCase::mixed
                                                    : morvanel_bench::HardCase::short_paragraphs);
  }
  if (fd != STDOUT_FILENO && ::close(fd) != 0) {
    std::perror("make_corpus: close");
    return 1;
  }
  return 0;
}
