// The conversion filter alone: its throughput in bytes of input per second (GB/s: 10^9 bytes), on
// files in the page cache, through the real file layer (open, filter, close; each iteration writes
// a new document).
//
//   filter_bench [--benchmark_filter=REGEX] [other Google Benchmark flags]
//
// Inputs, each written once into a temporary folder that is removed at the end:
//   Prose/N      N MiB of the benchmark corpus (bench/corpus.h, seed 1), the realistic case
//   LineEnds/N   N MiB of "a\r\n", empty lines and lines of blanks: every byte needs a decision
//   Blanks/N     N MiB of words between runs of blanks
// Prose, LineEnds and Blanks run filter_bytes as the program does, on the fastest loop the
// processor has. ProseSse2 and ProsePlain run it on the SSE2 loop and on the plain steps alone;
// ProseByByte runs filter_bytes_by_byte, one file operation per byte, for comparison.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <utility>

#include "app/filter.h"
#include "bench/corpus.h"
#include "files/files.h"

namespace {

using morvanel::ByteString;
using morvanel::FilterState;

constexpr std::uint64_t kMiB = 1 << 20;

enum class Kind { kProse, kLineEnds, kBlanks };

// The temporary folder, made on first use and removed at exit; the benchmarks run inside it, so
// the names they give the file layer are plain 8.3 names.
class Folder {
 public:
  static Folder& get() {
    static Folder folder;
    return folder;
  }

  // The name of an input file of the given kind and size, written on first use.
  std::string input(Kind kind, std::uint64_t size) {
    const auto key = std::make_pair(static_cast<int>(kind), size);
    auto found = inputs_.find(key);
    if (found != inputs_.end()) return found->second;
    const std::string name = "IN" + std::to_string(inputs_.size()) + ".TXT";
    const int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0) {
      std::perror(name.c_str());
      std::exit(1);
    }
    if (kind == Kind::kProse) {
      morvanel_bench::write_corpus(fd, size, 1);
    } else {
      write_pattern(fd, size,
                    kind == Kind::kLineEnds ? std::string_view("a\r\nbc\r\n\r\n  \r\n\r\n")
                                            : std::string_view("word    and   blanks  "));
    }
    ::close(fd);
    inputs_.emplace(key, name);
    return name;
  }

 private:
  Folder() {
    char pattern[] = "/tmp/morvanel-filter-bench.XXXXXX";
    if (::mkdtemp(pattern) == nullptr || ::chdir(pattern) != 0) {
      std::perror("filter_bench: temporary folder");
      std::exit(1);
    }
    path_ = pattern;
  }
  ~Folder() {
    std::error_code ignored;
    std::filesystem::current_path("/", ignored);
    std::filesystem::remove_all(path_, ignored);
  }

  static void write_pattern(int fd, std::uint64_t size, std::string_view pattern) {
    std::string block;
    while (block.size() < kMiB) block.append(pattern);
    for (std::uint64_t left = size; left > 0;) {
      const std::size_t n = left < block.size() ? static_cast<std::size_t>(left) : block.size();
      if (::write(fd, block.data(), n) != static_cast<ssize_t>(n)) {
        std::perror("filter_bench: write");
        std::exit(1);
      }
      left -= n;
    }
  }

  std::string path_;
  std::map<std::pair<int, std::uint64_t>, std::string> inputs_;
};

// One conversion as the program's run makes it (convert_file): the input opened for byte access,
// the output emptied and opened for byte access, the filter, both files closed.
template <void (*filter)(FilterState&)>
void convert_one(benchmark::State& state, Kind kind,
                 morvanel::FilterLoop loop = morvanel::best_filter_loop()) {
  const std::uint64_t size = static_cast<std::uint64_t>(state.range(0)) * kMiB;
  const std::string input_name = Folder::get().input(kind, size);
  const ByteString input{std::string_view(input_name)};
  const ByteString output("OUT.WS");
  morvanel::set_filter_loop(loop);
  try {
    for (auto _ : state) {
      if (!morvanel::convert_file(input, output, filter)) {
        state.SkipWithError("the input did not open");
        break;
      }
    }
  } catch (...) {
    state.SkipWithError("a file operation failed");
  }
  morvanel::set_filter_loop(morvanel::best_filter_loop());
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * size));
  state.counters["GB/s"] = benchmark::Counter(static_cast<double>(state.iterations() * size) / 1e9,
                                              benchmark::Counter::kIsRate);
}

void Prose(benchmark::State& state) { convert_one<morvanel::filter_bytes>(state, Kind::kProse); }
void LineEnds(benchmark::State& state) {
  convert_one<morvanel::filter_bytes>(state, Kind::kLineEnds);
}
void Blanks(benchmark::State& state) { convert_one<morvanel::filter_bytes>(state, Kind::kBlanks); }
void ProseSse2(benchmark::State& state) {
  convert_one<morvanel::filter_bytes>(state, Kind::kProse, morvanel::FilterLoop::sse2);
}
void ProsePlain(benchmark::State& state) {
  convert_one<morvanel::filter_bytes>(state, Kind::kProse, morvanel::FilterLoop::plain);
}
void ProseByByte(benchmark::State& state) {
  convert_one<morvanel::filter_bytes_by_byte>(state, Kind::kProse);
}

BENCHMARK(Prose)->Arg(1)->Arg(16)->Arg(256)->Unit(benchmark::kMillisecond);
BENCHMARK(LineEnds)->Arg(16)->Unit(benchmark::kMillisecond);
BENCHMARK(Blanks)->Arg(16)->Unit(benchmark::kMillisecond);
BENCHMARK(ProseSse2)->Arg(16)->Unit(benchmark::kMillisecond);
BENCHMARK(ProsePlain)->Arg(16)->Unit(benchmark::kMillisecond);
BENCHMARK(ProseByByte)->Arg(16)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
