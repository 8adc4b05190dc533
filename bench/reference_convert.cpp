// reference_convert: the soft-return conversion written as plainly as possible, one byte at a
// time, so that the benchmark script can check that the program it timed produced the right
// document (block boundaries, back-patches far beyond 64 KiB) before it reports any figure.
//
//   reference_convert INPUT OUTPUT
//
// The steps are those of the plain model in app/filter_model.h, written apart from the program's
// filter; its output goes out as it settles, the last two bytes kept back until the input ends.

#include <cstddef>
#include <cstdio>
#include <string_view>
#include <vector>

#include "app/filter_model.h"

namespace {

// Writes count bytes of the model's pending output and drops them; false on a write error.
bool write_out(morvanel::FilterModel& model, std::size_t count, std::FILE* file) {
  if (count > 0 && std::fwrite(model.pending().data(), 1, count, file) != count) return false;
  model.take(count);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: reference_convert INPUT OUTPUT\n");
    return 2;
  }
  std::FILE* in = std::fopen(argv[1], "rb");
  if (in == nullptr) {
    std::perror(argv[1]);
    return 1;
  }
  std::FILE* out = std::fopen(argv[2], "wb");
  if (out == nullptr) {
    std::perror(argv[2]);
    return 1;
  }
  morvanel::FilterModel model;
  std::vector<char> block(1 << 20);
  for (std::size_t got; (got = std::fread(block.data(), 1, block.size(), in)) > 0;) {
    model.push(std::string_view(block.data(), got));
    if (!write_out(model, model.settled(), out)) {
      std::perror("reference_convert: write");
      return 1;
    }
  }
  if (std::ferror(in)) {
    std::perror(argv[1]);
    return 1;
  }
  std::fclose(in);
  if (!write_out(model, model.pending().size(), out) || std::fclose(out) != 0) {
    std::perror(argv[2]);
    return 1;
  }
  return 0;
}
