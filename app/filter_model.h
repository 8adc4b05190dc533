// A model of the conversion for tests, fuzzers and benchmarks, written from the rule as the README
// states it (section "The document format") and apart from the filter's code: it shares no code
// and no constants with the filter, and it takes the rule by another route, so that a misreading
// of the rule in the filter cannot hide behind the same misreading here.
//
// The rule, for the input bytes in[0..n):
//   - A line feed is dropped unless the byte before it is a carriage return. A blank is dropped
//     when it is the first byte of the file or the byte before it is a blank or a line feed.
//     Every other byte is kept.
//   - A kept carriage return at k is written as a hard return (0D) when
//       (a) it is the first byte of the file, or
//       (b) in[k-2] is a carriage return (in CR LF text: the line it ends is empty), or
//       (c) the last kept byte before it is a line feed (the line it ends held only blanks), or
//       (d) the next two kept bytes after it are a line feed and a carriage return (the line
//           after it is empty, so it ends a paragraph);
//     and as a soft return (8D) otherwise.
//   - The document is the kept bytes in order, every other byte copied as it is.
//
// The model takes the rule in two stages. The first decides which bytes are kept, from each byte
// and the one before it, and notes for each kept byte the two facts of (a) and (b), which are
// about the input. The second sees the kept bytes alone and writes each one from itself and its
// neighbours among them: one back for (c), two ahead for (d), however many dropped bytes lie in
// between. Nothing written is ever rewritten.
//
// Streaming use: push the input in pieces, and after the last piece call finish(). take() gives
// the bytes written since it was last called, which are final: a kept byte is written once the
// two kept bytes after it are known, or at finish(). The model holds the last two input bytes
// and at most four kept bytes, whatever the length of the input.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>

namespace morvanel {

class FilterModel {
 public:
  void push(std::string_view input) {
    for (const char ch : input) {
      const int byte = static_cast<unsigned char>(ch);
      if (!dropped(byte, one_back_)) {
        keep({byte, position_ == 0, two_back_ == kReturn});
      }
      two_back_ = one_back_;
      one_back_ = byte;
      ++position_;
    }
  }

  // The input has ended: writes the kept bytes still waiting for kept bytes after them.
  void finish() {
    while (waiting_ > 0) write_first();
  }

  // The bytes written and not yet taken.
  std::string take() { return std::exchange(out_, std::string()); }

 private:
  static constexpr int kNone = -1;  // no byte: before the first one, after the last one
  static constexpr int kReturn = 0x0D;
  static constexpr int kFeed = 0x0A;
  static constexpr int kSpace = 0x20;
  static constexpr int kSoft = 0x8D;

  // A kept input byte, with what the rule needs to know of the input around it.
  struct Kept {
    int byte = kNone;
    bool first_of_file = false;    // (a)
    bool return_two_back = false;  // (b): in[k-2] is a carriage return
  };

  // Whether an input byte is dropped, given the input byte before it (kNone for the first byte).
  static bool dropped(int byte, int before) {
    if (byte == kFeed) return before != kReturn;
    if (byte == kSpace) return before == kNone || before == kSpace || before == kFeed;
    return false;
  }

  // The byte written for the kept byte `at`, given the kept bytes around it (byte kNone where
  // there is none).
  static int written(const Kept& before, const Kept& at, const Kept& next, const Kept& after_next) {
    if (at.byte != kReturn) return at.byte;
    const bool hard = at.first_of_file || at.return_two_back || before.byte == kFeed ||
                      (next.byte == kFeed && after_next.byte == kReturn);
    return hard ? kReturn : kSoft;
  }

  void keep(const Kept& kept) {
    ahead_[waiting_++] = kept;
    if (waiting_ == 3) write_first();
  }

  // Writes the first waiting kept byte, from what is known of the kept bytes after it.
  void write_first() {
    const Kept none;
    const Kept& next = waiting_ > 1 ? ahead_[1] : none;
    const Kept& after_next = waiting_ > 2 ? ahead_[2] : none;
    out_ += static_cast<char>(written(before_, ahead_[0], next, after_next));
    before_ = ahead_[0];
    ahead_[0] = ahead_[1];
    ahead_[1] = ahead_[2];
    --waiting_;
  }

  // The input seen so far: its length and its last two bytes.
  std::size_t position_ = 0;
  int one_back_ = kNone;
  int two_back_ = kNone;

  // The kept bytes: the last one written, and those not yet written (waiting_ of them).
  Kept before_;
  Kept ahead_[3];
  int waiting_ = 0;

  std::string out_;
};

// The whole document of an input held in memory.
inline std::string model_document(std::string_view input) {
  FilterModel model;
  model.push(input);
  model.finish();
  return model.take();
}

}  // namespace morvanel
