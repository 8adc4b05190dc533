// A plain model of the conversion filter, one step per input byte, written apart from the
// filter's own code so that tests, fuzzers and benchmarks can hold the program's document to it.
//
// Each byte is decided from itself and three remembered values (each "none" until there is one):
// the byte before, the byte before that, and the last byte written. The only rewrite of bytes
// already produced is at a paragraph end, which turns the line end just written into a hard
// return by rewriting the byte before the last one; so the last two bytes produced stay open
// until the input ends.
//
// Streaming use: push the input in pieces; after each, the first settled() bytes of pending() are
// final and may be taken; at the end of the input all of pending() is final.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace morvanel {

class FilterModel {
 public:
  void push(std::string_view input) {
    for (const char ch : input) step(static_cast<unsigned char>(ch));
  }

  // Bytes produced and not yet taken.
  const std::string& pending() const { return out_; }
  // How many of the pending bytes no later step can change.
  std::size_t settled() const { return out_.size() > 2 ? out_.size() - 2 : 0; }
  // Drops the first count pending bytes, once they have been used.
  void take(std::size_t count) { out_.erase(0, count); }

 private:
  static constexpr int kNone = -1;
  static constexpr int kCarriageReturn = 0x0D;
  static constexpr int kLineFeed = 0x0A;
  static constexpr int kBlank = 0x20;
  static constexpr int kSoftReturn = 0x8D;

  void write(int b) {
    out_ += static_cast<char>(b);
    last_written_ = b;
  }

  void step(int b) {
    if (b == kCarriageReturn) {
      if (previous_ == kNone || before_previous_ == kCarriageReturn || last_written_ == kLineFeed) {
        // After a line end already written, that line end becomes a hard return too.
        if (last_written_ == kLineFeed) out_[out_.size() - 2] = static_cast<char>(kCarriageReturn);
        write(b);
      } else {
        write(kSoftReturn);
      }
    } else if (b == kLineFeed) {
      if (previous_ == kCarriageReturn) write(b);
    } else if (b == kBlank) {
      if (previous_ != kNone && previous_ != kBlank && previous_ != kLineFeed) write(b);
    } else {
      write(b);
    }
    before_previous_ = previous_;
    previous_ = b;
  }

  int previous_ = kNone;
  int before_previous_ = kNone;
  int last_written_ = kNone;
  std::string out_;
};

// The whole document of an input held in memory.
inline std::string model_document(std::string_view input) {
  FilterModel model;
  model.push(input);
  return model.pending();
}

}  // namespace morvanel
