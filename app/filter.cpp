#include "app/filter.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "files/files.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace morvanel {
namespace {

constexpr int kEmpty = -1;  // a state value that holds no byte
constexpr int kCarriageReturn = 0x0D;
constexpr int kLineFeed = 0x0A;
constexpr int kBlank = 0x20;
constexpr int kSoftReturn = 0x8D;

int value_of(const ByteString& s) { return s.empty() ? kEmpty : s[0]; }
ByteString state_of(int value) {
  return value == kEmpty ? ByteString() : ByteString::of_byte(static_cast<std::uint8_t>(value));
}

// The three state values, each a byte or kEmpty.
struct Core {
  int previous = kEmpty;
  int before_previous = kEmpty;
  int last_written = kEmpty;
};

// Copies the longest run at the front of in[0, n) whose bytes need no decision: no 0x0D, no 0x0A,
// and no blank directly behind a blank (blank_before says whether the byte in front of in[0] is
// one). Each such byte is written as it is. Returns the length of the run. out may receive up to
// 16 bytes beyond the run, within out[0, n).
std::size_t copy_run(const std::uint8_t* in, std::size_t n, std::uint8_t* out, bool blank_before) {
  std::size_t j = 0;
  unsigned carry = blank_before ? 1u : 0u;
#if defined(__SSE2__)
  const __m128i cr = _mm_set1_epi8(kCarriageReturn);
  const __m128i lf = _mm_set1_epi8(kLineFeed);
  const __m128i blank = _mm_set1_epi8(kBlank);
  while (j + 16 <= n) {
    const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + j));
    const auto line_ends = static_cast<unsigned>(
        _mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(x, cr), _mm_cmpeq_epi8(x, lf))));
    const auto blanks = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(x, blank)));
    // Bit i of blanks << 1 | carry: the byte in front of byte i is a blank.
    const unsigned stops = line_ends | (blanks & ((blanks << 1) | carry));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + j), x);
    if (stops != 0) return j + static_cast<std::size_t>(__builtin_ctz(stops));
    carry = blanks >> 15;
    j += 16;
  }
#endif
  for (; j < n; ++j) {
    const std::uint8_t b = in[j];
    if (b == kCarriageReturn || b == kLineFeed || (b == kBlank && carry != 0)) break;
    out[j] = b;
    carry = b == kBlank ? 1u : 0u;
  }
  return j;
}

// Converts in[0, n) into out[0, n): each input byte gives at most one output byte. Stops in front
// of a carriage return whose back-patch reaches bytes written before out (fewer than two bytes in
// out so far); the caller makes that step through the file operations. Returns the count of
// input bytes handled and sets produced to the count of bytes placed in out.
std::size_t convert(Core& core, const std::uint8_t* in, std::size_t n, std::uint8_t* out,
                    std::size_t& produced) {
  int previous = core.previous;
  int before_previous = core.before_previous;
  int last_written = core.last_written;
  std::size_t i = 0;
  std::size_t o = 0;
  while (i < n) {
    // A byte behind an ordinary byte or a blank may start a run that needs no decision.
    if (previous != kEmpty && previous != kCarriageReturn && previous != kLineFeed) {
      const std::size_t run = copy_run(in + i, n - i, out + o, previous == kBlank);
      if (run > 0) {
        i += run;
        o += run;
        before_previous = run >= 2 ? in[i - 2] : previous;
        previous = in[i - 1];
        last_written = previous;
        if (i == n) break;
      }
    }
    const int b = in[i];
    if (b == kCarriageReturn) {
      if (previous == kEmpty || before_previous == kCarriageReturn || last_written == kLineFeed) {
        if (last_written == kLineFeed) {
          if (o < 2) break;
          out[o - 2] = kCarriageReturn;  // the previous line end becomes a hard return
        }
        out[o++] = kCarriageReturn;
        last_written = kCarriageReturn;
      } else {
        out[o++] = kSoftReturn;
        last_written = kSoftReturn;
      }
    } else if (b == kLineFeed) {
      if (previous == kCarriageReturn) {
        out[o++] = kLineFeed;
        last_written = kLineFeed;
      }
    } else if (b == kBlank) {
      if (previous != kEmpty && previous != kBlank && previous != kLineFeed) {
        out[o++] = kBlank;
        last_written = kBlank;
      }
    } else {
      out[o++] = static_cast<std::uint8_t>(b);
      last_written = b;
    }
    before_previous = previous;
    previous = b;
    ++i;
  }
  core = Core{previous, before_previous, last_written};
  produced = o;
  return i;
}

}  // namespace

void filter_bytes(FilterState& state) {
  Core core{value_of(state.previous_byte), value_of(state.byte_before_previous),
            value_of(state.last_written)};
  bool read_any = false;
  for (;;) {
    const std::string_view in = read_ahead(1);
    if (in.empty()) break;  // at_end of file 1
    read_any = true;
    const std::span<char> room = write_room(2);
    const std::size_t n = std::min(in.size(), room.size());
    std::size_t produced = 0;
    const std::size_t handled = convert(core, reinterpret_cast<const std::uint8_t*>(in.data()), n,
                                        reinterpret_cast<std::uint8_t*>(room.data()), produced);
    commit(2, produced);
    advance(1, handled);
    if (handled < n) {
      // A back-patch at the start of a block: the line end to rewrite is already handed over.
      advance(1, 1);
      const std::int32_t p = last_position(2);
      put_bytes_at(2, p - 1, state.carriage_return);
      put_bytes_at(2, p + 1, state.carriage_return);
      core = Core{kCarriageReturn, core.previous, kCarriageReturn};
    }
  }
  if (read_any) state.read_buffer = state_of(core.previous);
  state.previous_byte = state_of(core.previous);
  state.byte_before_previous = state_of(core.before_previous);
  state.last_written = state_of(core.last_written);
}

void filter_bytes_by_byte(FilterState& state) {
  ByteString& b = state.read_buffer;
  const ByteString soft_return = ByteString::of_byte(kSoftReturn);
  while (!at_end(1)) {
    get_byte(1, b);
    if (b.is_byte(kCarriageReturn)) {
      if (state.previous_byte.empty() || state.byte_before_previous.is_byte(kCarriageReturn) ||
          state.last_written.is_byte(kLineFeed)) {
        if (state.last_written.is_byte(kLineFeed)) {
          const std::int32_t p = last_position(2);
          put_bytes_at(2, p - 1, state.carriage_return);
          put_bytes_at(2, p + 1, b);
        } else {
          put_bytes(2, b);
        }
        state.last_written = b;
      } else {
        state.last_written = soft_return;
        put_bytes(2, soft_return);
      }
    } else if (b.is_byte(kLineFeed)) {
      if (state.previous_byte.is_byte(kCarriageReturn)) {
        put_bytes(2, b);
        state.last_written = b;
      }
    } else if (b.is_byte(kBlank)) {
      if (!state.previous_byte.empty() && !state.previous_byte.is_byte(kBlank) &&
          !state.previous_byte.is_byte(kLineFeed)) {
        put_bytes(2, b);
        state.last_written = b;
      }
    } else {
      put_bytes(2, b);
      state.last_written = b;
    }
    state.byte_before_previous = state.previous_byte;
    state.previous_byte = b;
  }
}

}  // namespace morvanel
