// reference_convert: the soft-return conversion written as plainly as possible, one byte at a
// time, so that the benchmark script can check that the program it timed produced the right
// document (block boundaries, back-patches far beyond 64 KiB) before it reports any figure.
//
//   reference_convert INPUT OUTPUT
//
// Each input byte is decided from itself and three remembered values, exactly as the program's
// filter does: the byte before, the byte before that, and the last byte written (each may be
// "none" yet). The only rewrite of bytes already produced is the back-patch at a paragraph end,
// which touches the byte before the last one; the output buffer therefore always keeps its last
// two bytes back when it goes out.

#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

constexpr int kNone = -1;
constexpr int kCarriageReturn = 0x0D;
constexpr int kLineFeed = 0x0A;
constexpr int kBlank = 0x20;
constexpr int kSoftReturn = 0x8D;

class Output {
 public:
  explicit Output(std::FILE* file) : file_(file) { bytes_.reserve(kBlock + 2); }

  void put(int b) {
    bytes_.push_back(static_cast<unsigned char>(b));
    if (bytes_.size() >= kBlock) spill();
  }

  // Turns the line end just written (X 0A) into a hard return (0D 0A).
  void patch_before_last() { bytes_[bytes_.size() - 2] = kCarriageReturn; }

  bool finish() {
    const bool ok =
        bytes_.empty() || std::fwrite(bytes_.data(), 1, bytes_.size(), file_) == bytes_.size();
    return ok && std::fclose(file_) == 0;
  }

 private:
  static constexpr std::size_t kBlock = 1 << 20;

  void spill() {
    const std::size_t n = bytes_.size() - 2;
    if (std::fwrite(bytes_.data(), 1, n, file_) != n) {
      std::perror("reference_convert: write");
      std::exit(1);
    }
    bytes_.erase(bytes_.begin(), bytes_.begin() + static_cast<std::ptrdiff_t>(n));
  }

  std::FILE* file_;
  std::vector<unsigned char> bytes_;
};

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
  std::FILE* out_file = std::fopen(argv[2], "wb");
  if (out_file == nullptr) {
    std::perror(argv[2]);
    return 1;
  }
  Output out(out_file);

  int previous = kNone;
  int before_previous = kNone;
  int last_written = kNone;
  auto step = [&](int b) {
    if (b == kCarriageReturn) {
      if (previous == kNone || before_previous == kCarriageReturn || last_written == kLineFeed) {
        if (last_written == kLineFeed) out.patch_before_last();
        out.put(b);
        last_written = b;
      } else {
        out.put(kSoftReturn);
        last_written = kSoftReturn;
      }
    } else if (b == kLineFeed) {
      if (previous == kCarriageReturn) {
        out.put(b);
        last_written = b;
      }
    } else if (b == kBlank) {
      if (previous != kNone && previous != kBlank && previous != kLineFeed) {
        out.put(b);
        last_written = b;
      }
    } else {
      out.put(b);
      last_written = b;
    }
    before_previous = previous;
    previous = b;
  };
  std::vector<unsigned char> block(1 << 20);
  for (std::size_t got; (got = std::fread(block.data(), 1, block.size(), in)) > 0;) {
    for (std::size_t i = 0; i < got; ++i) {
      step(block[i]);
    }
  }
  if (std::ferror(in)) {
    std::perror(argv[1]);
    return 1;
  }
  std::fclose(in);
  if (!out.finish()) {
    std::perror(argv[2]);
    return 1;
  }
  return 0;
}
