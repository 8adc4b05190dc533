// kernel_bench: the conversion kernel alone (app/filter_kernel.h), in GB/s of input (10^9 bytes
// per second), on the blocks that a conversion meets.
//
//   kernel_bench [--mib N] [--rounds R] [--input prose|mixed|short] [--loops LIST] [--check]
//
//   --mib N      the size of the input, in MiB (default 64): N * 4 distinct blocks of a file block
//   --rounds R   rounds (default 15); each round times every loop in every mode once, the loops in
//                a different order each round, so that a machine whose speed drifts moves all
//                loops alike
//   --input K    prose (the benchmark corpus, seed 1; the default), or one of the hard cases of
//                bench/corpus.h
//   --loops L    a comma-separated list of loops (default: every loop this processor has)
//   --check      also check that every loop gives the document of the plain loop (always done in
//                the first round)
//
// Modes, each over every block of the input in order, with the state carried from block to block
// and the last two bytes written kept in front of each block, as the file layer does:
//   fresh    each block read with pread from the input file (in the page cache) into the buffer,
//            then converted
//   written  the same, and each block's output then written with pwrite to an output file (in
//            the page cache, not timed), as the conversion does: what a conversion meets
//   cached   each block copied from memory into the buffer, then converted
//   repeat   the first block copied in and converted again and again: the branch predictor learns
//            it, so this figure flatters the loop; it is shown for comparison only
// A loop that converts in place does so in the buffer, as the program does; the others write into
// a second buffer placed as the file layer places its write buffer. Only the kernel call is timed.
//
// Output: for each loop and mode the median GB/s of the rounds, and the slowest and fastest round.

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include "app/filter_kernel.h"
#include "bench/corpus.h"
#include "files/files.h"

namespace {

using morvanel::BlockResult;
using morvanel::FilterCore;
using morvanel::FilterLoop;

constexpr std::size_t kBlock = morvanel::kFileBlock;
constexpr std::size_t kPage = morvanel::kFilePage;

struct Options {
  std::uint64_t mib = 64;
  int rounds = 15;
  std::string input = "prose";
  std::vector<FilterLoop> loops;
  bool check = false;
};


[[noreturn]] void usage() {
  std::string names;
  for (const morvanel::FilterLoopRow& row : morvanel::kFilterLoopTable) {
    if (!names.empty()) names += ',';
    names += row.name;
  }
  std::fprintf(stderr,
               "usage: kernel_bench [--mib N] [--rounds R] [--input prose|mixed|short] "
               "[--loops %s] [--check]\n",
               names.c_str());
  std::exit(2);
}

Options parse(int argc, char** argv) {
  Options o;
  std::string loops;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    const bool has_value = i + 1 < argc;
    if (arg == "--mib" && has_value) {
      o.mib = std::strtoull(argv[++i], nullptr, 10);
    } else if (arg == "--rounds" && has_value) {
      o.rounds = std::atoi(argv[++i]);
    } else if (arg == "--input" && has_value) {
      o.input = argv[++i];
    } else if (arg == "--loops" && has_value) {
      loops = argv[++i];
    } else if (arg == "--check") {
      o.check = true;
    } else {
      usage();
    }
  }
  if (o.mib == 0 || o.rounds <= 0) usage();
  if (o.input != "prose" && o.input != "mixed" && o.input != "short") usage();
  for (const FilterLoop loop : morvanel::kFilterLoops) {
    const bool wanted = loops.empty() || ("," + loops + ",").find(std::string(",") + filter_loop_name(loop) +
                                                                  ",") != std::string::npos;
    if (!wanted) continue;
    if (morvanel::has_filter_loop(loop)) {
      o.loops.push_back(loop);
    } else if (!loops.empty() || morvanel::is_built(loop)) {
      std::fprintf(stderr, "kernel_bench: the %s loop is not run: %s\n", filter_loop_name(loop),
                   morvanel::is_built(loop) ? "this processor lacks one of its instruction sets"
                                            : "it is not built for this processor family");
    }
  }
  if (o.loops.empty()) usage();
  return o;
}

// Page-aligned memory, never freed: the benchmark runs once.
std::uint8_t* pages(std::size_t size) {
  void* p = nullptr;
  if (posix_memalign(&p, kPage, size) != 0) {
    std::perror("kernel_bench: memory");
    std::exit(1);
  }
  std::memset(p, 0, size);
  return static_cast<std::uint8_t*>(p);
}

enum class Mode { fresh, written, cached, repeat };
constexpr Mode kModes[] = {Mode::fresh, Mode::written, Mode::cached, Mode::repeat};
const char* filter_loop_name(Mode mode) {
  return mode == Mode::fresh     ? "fresh"
         : mode == Mode::written ? "written"
         : mode == Mode::cached  ? "cached"
                                 : "repeat";
}

class Bench {
 public:
  Bench(int fd, int out_fd, const std::uint8_t* input, std::size_t size)
      : fd_(fd), out_fd_(out_fd), input_(input), size_(size) {
    // The block goes where the file layer's room starts: a cache line into the buffer, with the
    // two bytes written last in front of it; a second buffer, half a page off, takes the output
    // of a loop that does not convert in place.
    in_ = pages(kBlock + 2 * kPage) + 64;
    out_ = pages(kBlock + 2 * kPage) + kPage / 2 + 64;
  }

  // Converts the whole input once; returns the seconds spent in the kernel, and appends the
  // document to `document` when it is given.
  double run(FilterLoop loop, Mode mode, std::string* document) {
    FilterCore core;
    std::uint8_t back_bytes[2] = {0, 0};
    std::size_t written = 0;
    double seconds = 0;
    const bool in_place = morvanel::converts_in_place(loop);
    if (mode == Mode::written && ::ftruncate(out_fd_, 0) != 0) {
      std::perror("kernel_bench: ftruncate");
      std::exit(1);
    }
    for (std::size_t at = 0; at < size_; at += kBlock) {
      const std::size_t n = std::min(kBlock, size_ - at);
      fill(mode, at, n);
      std::uint8_t* out = in_place ? in_ : out_;
      const std::size_t back = std::min<std::size_t>(written, 2);
      std::memcpy(out - 2, back_bytes, 2);
      const auto start = std::chrono::steady_clock::now();
      const BlockResult result = morvanel::convert_block(loop, core, in_, n, out, back);
      const auto end = std::chrono::steady_clock::now();
      seconds += std::chrono::duration<double>(end - start).count();
      if (result.consumed != n || result.patch_before) {
        std::fprintf(stderr, "kernel_bench: the kernel stopped inside a block\n");
        std::exit(1);
      }
      if (document != nullptr) {
        document->resize(document->size() - back);
        document->append(reinterpret_cast<const char*>(out - back), back + result.produced);
      }
      if (mode == Mode::written &&
          ::pwrite(out_fd_, out, result.produced, static_cast<off_t>(written)) !=
              static_cast<ssize_t>(result.produced)) {
        std::perror("kernel_bench: pwrite");
        std::exit(1);
      }
      written += result.produced;
      std::memcpy(back_bytes, out + result.produced - 2, 2);
    }
    return seconds;
  }

 private:
  void fill(Mode mode, std::size_t at, std::size_t n) {
    if (mode == Mode::fresh || mode == Mode::written) {
      for (std::size_t got = 0; got < n;) {
        const ssize_t r = ::pread(fd_, in_ + got, n - got, static_cast<off_t>(at + got));
        if (r <= 0) {
          std::perror("kernel_bench: pread");
          std::exit(1);
        }
        got += static_cast<std::size_t>(r);
      }
    } else {
      std::memcpy(in_, input_ + (mode == Mode::cached ? at : 0), n);
    }
  }

  int fd_;
  int out_fd_;
  const std::uint8_t* input_;
  std::size_t size_;
  std::uint8_t* in_;
  std::uint8_t* out_;
};

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const std::size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

}  // namespace

int main(int argc, char** argv) {
  const Options options = parse(argc, argv);
  const std::size_t size = options.mib << 20;

  // The input file, in a temporary folder that is removed before the timing starts: the open
  // descriptor keeps the file, and its pages stay in the page cache.
  char folder[] = "/tmp/morvanel-kernel-bench.XXXXXX";
  if (::mkdtemp(folder) == nullptr) {
    std::perror("kernel_bench: temporary folder");
    return 1;
  }
  const std::string path = std::string(folder) + "/IN.TXT";
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644);
  if (fd < 0) {
    std::perror(path.c_str());
    return 1;
  }
  if (options.input == "prose") {
    morvanel_bench::write_corpus(fd, size, 1);
  } else {
    morvanel_bench::write_hard_case(fd, size, 1,
                                    options.input == "mixed"
                                        ? morvanel_bench::HardCase::mixed
                                        : morvanel_bench::HardCase::short_paragraphs);
  }
  const std::string out_path = std::string(folder) + "/OUT.WS";
  const int out_fd = ::open(out_path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644);
  if (out_fd < 0) {
    std::perror(out_path.c_str());
    return 1;
  }
  ::unlink(path.c_str());
  ::unlink(out_path.c_str());
  ::rmdir(folder);
  std::uint8_t* const input = pages(size);
  for (std::size_t got = 0; got < size;) {
    const ssize_t r = ::pread(fd, input + got, size - got, static_cast<off_t>(got));
    if (r <= 0) {
      std::perror("kernel_bench: pread");
      return 1;
    }
    got += static_cast<std::size_t>(r);
  }

  Bench bench(fd, out_fd, input, size);
  const std::size_t loops = options.loops.size();
  std::vector<std::vector<std::vector<double>>> rates(
      loops, std::vector<std::vector<double>>(std::size(kModes)));
  std::string plain_document;
  if (morvanel::has_filter_loop(FilterLoop::plain)) {
    bench.run(FilterLoop::plain, Mode::cached, &plain_document);
  }
  for (int round = 0; round < options.rounds; ++round) {
    for (std::size_t k = 0; k < loops; ++k) {
      const std::size_t which = (k + static_cast<std::size_t>(round)) % loops;
      const FilterLoop loop = options.loops[which];
      for (std::size_t m = 0; m < std::size(kModes); ++m) {
        const Mode mode = kModes[m];
        std::string document;
        const bool check = (round == 0 || options.check) && mode != Mode::repeat;
        const double seconds = bench.run(loop, mode, check ? &document : nullptr);
        if (check && document != plain_document) {
          std::fprintf(stderr, "kernel_bench: the %s loop (%s) gives another document\n",
                       filter_loop_name(loop), filter_loop_name(mode));
          return 1;
        }
        rates[which][m].push_back(static_cast<double>(size) / seconds / 1e9);
      }
    }
  }

  std::printf("kernel_bench: %s, %llu MiB (%zu blocks of %zu KiB), %d rounds\n",
              options.input.c_str(), static_cast<unsigned long long>(options.mib),
              (size + kBlock - 1) / kBlock, kBlock / 1024, options.rounds);
  std::printf("%-6s %-7s %9s %9s %9s\n", "loop", "mode", "GB/s", "slowest", "fastest");
  for (std::size_t k = 0; k < loops; ++k) {
    for (std::size_t m = 0; m < std::size(kModes); ++m) {
      const std::vector<double>& v = rates[k][m];
      std::printf("%-6s %-7s %9.2f %9.2f %9.2f\n", filter_loop_name(options.loops[k]), filter_loop_name(kModes[m]),
                  median(v), *std::min_element(v.begin(), v.end()),
                  *std::max_element(v.begin(), v.end()));
    }
  }
  return 0;
}
