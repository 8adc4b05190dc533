// The conversion filter against a plain in-memory model of its steps: the two must give the same
// document for any input. Each input goes through every loop of the kernel, split into blocks at
// random points (from one byte, the byte by byte form, to the whole input), and through the whole
// conversion over the real file layer with one of the loops, or with the byte by byte filter.
#include <fcntl.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <random>
#include <string>
#include <string_view>

#include "app/filter.h"
#include "app/filter_kernel.h"
#include "app/filter_kernel_test_support.h"
#include "app/filter_model.h"
#include "failures/byte_string.h"
#include "files/files.h"

namespace {

// A folder of its own, whose name is a valid 8.3 component, so that the typed names can be full
// paths and the current directory stays where the fuzzer expects it.
const std::string& folder() {
  static const std::string dir = [] {
    static char name[] = "/tmp/MVXXXXXX";
    if (mkdtemp(name) == nullptr) std::abort();
    std::atexit([] {
      unlink((std::string(name) + "/IN.TXT").c_str());
      unlink((std::string(name) + "/OUT.WS").c_str());
      rmdir(name);
    });
    return std::string(name);
  }();
  return dir;
}

// The input's own bytes choose the splits, so that a crash reproduces from the input alone.
std::uint64_t seed_of(std::string_view input) {
  std::uint64_t h = 1469598103934665603u;
  for (const char c : input) h = (h ^ static_cast<unsigned char>(c)) * 1099511628211u;
  return h;
}

// The whole conversion through the real file layer.
std::string convert_through_files(std::string_view input, morvanel::FilterLoop loop,
                                  void (*filter)(morvanel::FilterState&)) {
  using namespace morvanel;
  const std::string in_path = folder() + "/IN.TXT";
  const std::string out_path = folder() + "/OUT.WS";
  const int fd = open(in_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0 || write(fd, input.data(), input.size()) != static_cast<ssize_t>(input.size())) {
    std::abort();
  }
  close(fd);
  set_filter_loop(loop);
  if (!convert_file(ByteString(in_path), ByteString(out_path), filter)) std::abort();
  std::string got;
  const int rd = open(out_path.c_str(), O_RDONLY | O_CLOEXEC);
  char block[65536];
  for (ssize_t n; (n = read(rd, block, sizeof block)) > 0;) got.append(block, n);
  close(rd);
  return got;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace morvanel;
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::string expected = model_document(input);
  std::mt19937_64 random(seed_of(input));
  // The byte by byte form: the plain steps, one byte to each block.
  if (testing_support::feed_kernel(FilterLoop::plain, input, 1, random).document != expected) {
    std::abort();
  }
  // Each loop on blocks of up to 64 bytes, a page, and the whole input. A loop that this
  // processor cannot run is left out, and the fuzzer says so once.
  static const bool told = [] {
    for (const FilterLoop loop : kFilterLoops) {
      if (const std::string why = testing_support::why_not_here(loop); !why.empty()) {
        std::fprintf(stderr, "fuzz_filter: %s loop skipped: %s\n", filter_loop_name(loop),
                     why.c_str());
      }
    }
    return true;
  }();
  static_cast<void>(told);
  for (const FilterLoop loop : kFilterLoops) {
    if (!has_filter_loop(loop)) continue;
    for (const std::size_t max_block : {std::size_t{64}, kFilePage, size + 1}) {
      if (testing_support::feed_kernel(loop, input, max_block, random).document != expected) {
        std::abort();
      }
    }
  }
  // The file layer with each loop and with the byte by byte filter, in turns.
  static unsigned turn = 0;
  constexpr unsigned kLoopCount = std::size(kFilterLoops);
  const unsigned which = turn++ % (kLoopCount + 1);
  FilterLoop loop = kFilterLoops[which % kLoopCount];
  if (!has_filter_loop(loop)) loop = best_filter_loop();
  if (convert_through_files(
          input, loop, which == kLoopCount ? filter_bytes_by_byte : filter_bytes) != expected) {
    std::abort();
  }
  return 0;
}
