// The benchmark corpus: plain text of an exact size that looks like a typed document.
//
// Prose in lines of 40 to 78 characters ending in CR LF, paragraphs of 1 to 12 lines split by an
// empty line, some paragraphs with an indented first line, two blanks after many full stops, now
// and then two empty lines or a line holding only blanks between paragraphs, trailing blanks on
// some lines, short headings in capitals, and a few tabs and code page 437 letters. The last line
// is cut wherever the size runs out.
//
// Speed matters (a gibibyte should take a few seconds): words are copied from a fixed table into a
// large buffer in fixed 16-byte slots, the random numbers come from one xoshiro256** generator,
// and the buffer goes out with write(2) in big blocks.

#include "bench/corpus.h"

#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <vector>

namespace morvanel_bench {
namespace {

// xoshiro256**, seeded through splitmix64: fast, and the same on every machine.
class Random {
 public:
  explicit Random(std::uint64_t seed) {
    for (auto& word : state_) {
      seed += 0x9E3779B97F4A7C15ull;
      std::uint64_t z = seed;
      z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
      z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
      word = z ^ (z >> 31);
    }
  }

  std::uint64_t next() {
    const std::uint64_t result = rotl(state_[1] * 5, 7) * 9;
    const std::uint64_t t = state_[1] << 17;
    state_[2] ^= state_[0];
    state_[3] ^= state_[1];
    state_[1] ^= state_[2];
    state_[0] ^= state_[3];
    state_[2] ^= t;
    state_[3] = rotl(state_[3], 45);
    return result;
  }

  // A number from 0 to n - 1 (n at most 2^32; the tiny bias does not matter here).
  std::uint32_t below(std::uint32_t n) {
    return static_cast<std::uint32_t>(((next() >> 32) * static_cast<std::uint64_t>(n)) >> 32);
  }

  // True with a chance of one in n.
  bool one_in(std::uint32_t n) { return below(n) == 0; }

 private:
  static std::uint64_t rotl(std::uint64_t x, int k) { return (x << k) | (x >> (64 - k)); }
  std::uint64_t state_[4];
};

// Common English words, with the short ones repeated as in real prose, and a few words of the
// kind a document from an old PC holds.
// clang-format off
constexpr std::string_view kWords[] = {
    "the", "of", "and", "to", "a", "in", "is", "that", "for", "it", "as", "was", "with", "be", "by",
    "on", "not", "he", "this", "are", "or", "his", "from", "at", "which", "but", "have", "an",
    "had", "they", "you", "were", "their", "one", "all", "we", "can", "her", "has", "there", "been",
    "if", "more", "when", "will", "would", "who", "so", "no", "the", "of", "and", "to", "a", "in",
    "the", "file", "disk", "drive", "printer", "document", "paragraph", "line", "word", "letter",
    "page", "margin", "program", "computer", "screen", "keyboard", "memory", "report", "office",
    "meeting", "budget", "quarter", "customer", "order", "invoice", "shipment", "warehouse",
    "schedule", "committee", "proposal", "contract", "agreement", "section", "chapter",
    "manuscript", "editor", "reader", "writer", "story", "history", "village", "river", "mountain",
    "morning", "evening", "winter", "summer", "harvest", "market", "station", "railway", "letters",
    "friends", "family", "children", "teacher", "school", "question", "answer", "reason", "problem",
    "solution", "example", "number", "system", "program", "version", "release", "change",
    "improvement", "result", "important", "necessary", "possible", "different", "several",
    "following", "previous", "available", "additional", "original", "particular", "general",
    "special", "careful", "quickly", "slowly", "usually", "certainly", "probably", "perhaps",
    "together", "however", "therefore", "although", "because", "without", "between", "through",
    "during", "before", "after", "against", "within", "toward", "around", "write", "read", "print",
    "save", "convert", "copy", "send", "receive", "prepare", "consider", "describe", "explain",
    "remember", "continue", "return", "begin", "finish", "follow", "include", "require", "provide",
    "should", "could", "might", "must", "shall", "may", "also", "very", "only", "just", "even",
    "still", "then", "now", "here", "where", "what", "how", "why", "each", "every", "some", "any",
    "many", "much", "most", "few", "other", "new", "old", "first", "last", "long", "little",
    "great", "good", "small", "large", "next", "early", "young", "right", "1986", "1987", "twelve",
    "forty", "hundred", "3.5", "360K",
};
// Now and then a word with a letter of code page 437 above 0x7F (é, ï, ñ, ü, ç, ß).
constexpr std::string_view kRareWords[] = {
    "caf\x82", "na\x8bve", "se\xa4or", "M\x81ller", "r\x82sum\x82", "fa\x87" "ade", "stra\xe1" "e",
};
// clang-format on
constexpr std::uint32_t kWordCount = sizeof(kWords) / sizeof(kWords[0]);
constexpr std::uint32_t kRareWordCount = sizeof(kRareWords) / sizeof(kRareWords[0]);

// A word in a fixed 16-byte slot, for Writer::put_slot.
struct Slot {
  char bytes[16];
  std::uint32_t size;
};

template <std::size_t N>
std::vector<Slot> slots_of(const std::string_view (&words)[N]) {
  std::vector<Slot> slots(N);
  for (std::size_t i = 0; i < N; ++i) {
    if (words[i].size() > sizeof slots[i].bytes) std::abort();
    std::memset(slots[i].bytes, 0, sizeof slots[i].bytes);
    std::memcpy(slots[i].bytes, words[i].data(), words[i].size());
    slots[i].size = static_cast<std::uint32_t>(words[i].size());
  }
  return slots;
}

// Gathers the corpus in a large buffer and writes it out in blocks, cut to the size wanted. Puts
// are unchecked: the corpus calls room() before each line, and no line comes near the slack.
class Writer {
 public:
  Writer(int fd, std::uint64_t size) : fd_(fd), left_(size), buffer_(kBlock + kSlack) {}

  bool done() const { return left_ == 0; }

  void room() {
    if (used_ >= kBlock) flush();
  }
  void put(std::string_view bytes) {
    std::memcpy(buffer_.data() + used_, bytes.data(), bytes.size());
    used_ += bytes.size();
  }
  void put(char c) { buffer_[used_++] = c; }
  // Copies a whole 16-byte slot, of which only the first n bytes count: one fixed-size copy is
  // much faster than a copy of a varying length, and the slack takes the overrun.
  char* put_slot(const char (&slot)[16], std::size_t n) {
    char* at = buffer_.data() + used_;
    std::memcpy(at, slot, 16);
    used_ += n;
    return at;
  }
  void put_blanks(std::uint32_t n) {
    std::memset(buffer_.data() + used_, ' ', n);
    used_ += n;
  }

  // Writes out what is buffered, cut to the bytes still wanted.
  void flush() {
    std::size_t n = used_;
    if (n > left_) n = static_cast<std::size_t>(left_);
    const char* p = buffer_.data();
    std::size_t todo = n;
    while (todo > 0) {
      const ssize_t w = ::write(fd_, p, todo);
      if (w < 0) {
        if (errno == EINTR) continue;
        std::perror("corpus: write");
        std::exit(1);
      }
      p += w;
      todo -= static_cast<std::size_t>(w);
    }
    left_ -= n;
    used_ = 0;
  }

 private:
  static constexpr std::size_t kBlock = 4u << 20;
  static constexpr std::size_t kSlack = 4096;
  int fd_;
  std::uint64_t left_;
  std::vector<char> buffer_;
  std::size_t used_ = 0;
};

constexpr std::string_view kLineEnd = "\r\n";

class Corpus {
 public:
  Corpus(Writer& out, std::uint64_t seed) : out_(out), random_(seed) {}

  void run() {
    while (!out_.done()) {
      if (random_.one_in(25)) {
        heading();
      } else {
        paragraph();
      }
      separator();
    }
  }

 private:
  void heading() {
    out_.room();
    const std::uint32_t words = 1 + random_.below(4);
    for (std::uint32_t i = 0; i < words; ++i) {
      if (i > 0) out_.put(' ');
      for (char c : kWords[random_.below(kWordCount)]) {
        out_.put(c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c);
      }
    }
    out_.put(kLineEnd);
  }

  void paragraph() {
    const std::uint32_t lines = 1 + random_.below(12);
    start_of_sentence_ = true;
    for (std::uint32_t line = 0; line < lines; ++line) {
      out_.room();
      std::uint32_t column = 0;
      if (line == 0 && random_.one_in(3)) {
        // An indented first line: blanks, or now and then a tab.
        if (random_.one_in(8)) {
          out_.put('\t');
          column = 8;
        } else {
          const std::uint32_t indent = 2 + random_.below(7);
          out_.put_blanks(indent);
          column = indent;
        }
      } else if (random_.one_in(40)) {
        out_.put("    ");  // a quoted or listed line inside a paragraph
        column = 4;
      }
      const std::uint32_t width = 40 + random_.below(39);
      bool first_word = true;
      while (column < width) {
        // One random number decides the blanks before a word and the word itself.
        const std::uint64_t r = random_.next();
        if (!first_word) {
          out_.put(' ');
          ++column;
          if ((after_stop_ && (r & 1) == 0) ||  // two blanks after a full stop
              ((r >> 1) & 63) == 0) {           // a stray double blank
            out_.put(' ');
            ++column;
          }
        }
        first_word = false;
        column += word(r);
      }
      if (random_.one_in(12)) {  // trailing blanks
        const std::uint32_t trail = 1 + random_.below(3);
        out_.put_blanks(trail);
      }
      out_.put(kLineEnd);
    }
  }

  // One word, with a capital at the start of a sentence and maybe a comma or a full stop after
  // it, chosen by the bits of r above the lowest eight; gives the number of characters written.
  std::uint32_t word(std::uint64_t r) {
    const auto pick = [r](std::uint32_t n) {
      return static_cast<std::uint32_t>(((r >> 32) * static_cast<std::uint64_t>(n)) >> 32);
    };
    const Slot& w =
        ((r >> 16) & 511) == 0 ? rare_words_[pick(kRareWordCount)] : words_[pick(kWordCount)];
    char* at = out_.put_slot(w.bytes, w.size);
    if (start_of_sentence_ && at[0] >= 'a' && at[0] <= 'z')
      at[0] = static_cast<char>(at[0] - 'a' + 'A');
    std::uint32_t n = w.size;
    start_of_sentence_ = false;
    after_stop_ = false;
    const std::uint32_t roll = (r >> 8) & 15;
    if (roll == 0) {
      out_.put(',');
      ++n;
    } else if (roll == 1) {
      out_.put(((r >> 12) & 15) == 0 ? '?' : '.');
      ++n;
      start_of_sentence_ = true;
      after_stop_ = true;
    }
    return n;
  }

  // What lies between two paragraphs: mostly one empty line.
  void separator() {
    out_.room();
    const std::uint32_t roll = random_.below(20);
    out_.put(kLineEnd);
    if (roll == 0) {
      out_.put(kLineEnd);  // two empty lines
    } else if (roll == 1) {
      const std::uint32_t blanks = 1 + random_.below(10);  // a line holding only blanks
      out_.put_blanks(blanks);
      out_.put(kLineEnd);
    }
  }

  Writer& out_;
  Random random_;
  const std::vector<Slot> words_ = slots_of(kWords);
  const std::vector<Slot> rare_words_ = slots_of(kRareWords);
  bool start_of_sentence_ = true;
  bool after_stop_ = false;
};

}  // namespace

void write_corpus(int fd, std::uint64_t size, std::uint64_t seed) {
  Writer out(fd, size);
  Corpus(out, seed).run();
  out.flush();
}

void write_hard_case(int fd, std::uint64_t size, std::uint64_t seed, HardCase kind) {
  Writer out(fd, size);
  Random random(seed);
  static constexpr char kLetters[] = "abcdefghijklmnopqrstuvwxyz";
  while (!out.done()) {
    out.room();
    if (kind == HardCase::mixed) {
      // A line end, a blank or a letter, in equal shares, in any order: the pattern of kept and
      // dropped bytes and of line ends is random at every byte.
      for (int k = 0; k < 64; ++k) {
        switch (random.below(3)) {
          case 0:
            out.put("\r\n");
            break;
          case 1:
            out.put(' ');
            break;
          default:
            out.put(kLetters[random.below(26)]);
        }
      }
    } else {
      // Paragraphs of one or two lines of 1 to 12 letters, some of them indented, each followed
      // by an empty line, now and then by a line of blanks.
      const std::uint32_t lines = 1 + random.below(2);
      for (std::uint32_t line = 0; line < lines; ++line) {
        if (random.one_in(4)) out.put_blanks(1 + random.below(3));
        const std::uint32_t letters = 1 + random.below(12);
        for (std::uint32_t k = 0; k < letters; ++k) out.put(kLetters[random.below(26)]);
        out.put("\r\n");
      }
      if (random.one_in(8)) out.put_blanks(1 + random.below(4));
      out.put("\r\n");
    }
  }
  out.flush();
}

}  // namespace morvanel_bench
