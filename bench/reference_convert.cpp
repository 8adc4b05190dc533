// reference_convert: the soft-return conversion by the tests' model of the rule, so that the
// benchmark script can check that the program it timed produced the right document (block
// boundaries, paragraph ends far beyond 64 KiB) before it reports any figure.
//
//   reference_convert INPUT OUTPUT
//
// The conversion is the model in app/filter_model.h, written from the rule as the README states
// it, apart from the program's filter. Its output goes out block by block as the model writes it;
// the last kept bytes, whose line ends wait for the bytes after them, go out when the input ends.

#include <cstddef>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "app/filter_model.h"

namespace {

// Writes the bytes the model has written since the last call; false on a write error.
bool write_out(morvanel::FilterModel& model, std::FILE* file) {
  const std::string bytes = model.take();
  return bytes.empty() || std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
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
    if (!write_out(model, out)) {
      std::perror("reference_convert: write");
      return 1;
    }
  }
  if (std::ferror(in)) {
    std::perror(argv[1]);
    return 1;
  }
  std::fclose(in);
  model.finish();
  if (!write_out(model, out) || std::fclose(out) != 0) {
    std::perror(argv[2]);
    return 1;
  }
  return 0;
}
