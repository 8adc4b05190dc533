#include "app/text_to_number.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <new>
#include <string>
#include <string_view>

namespace morvanel {
namespace {

constexpr std::size_t kMaxCharacters = 255;
constexpr std::size_t kMaxSignificantDigits = 19;
// A decimal exponent past this makes every non-zero mantissa overflow or vanish, so larger
// exponent digit strings are held here instead of overflowing an int.
constexpr int kExponentLimit = 100000;
// Radix digits past 32 bits may give any value; the magnitude is held here so it cannot wrap.
constexpr std::uint64_t kRadixLimit = std::uint64_t{1} << 40;

constexpr std::uint64_t kTwoTo31 = std::uint64_t{1} << 31;
constexpr std::uint64_t kTwoTo63 = std::uint64_t{1} << 63;

bool is_digit(int c) { return c >= '0' && c <= '9'; }
int upper(int c) { return c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c; }

// Reads the text one character at a time; -1 past its end.
class Reader {
 public:
  explicit Reader(std::string_view text) : text_(text) {}
  int peek() const { return at_end() ? -1 : static_cast<unsigned char>(text_[pos_]); }
  bool at_end() const { return pos_ >= text_.size(); }
  void advance() { ++pos_; }
  // Passes the characters the decimal form ignores wherever they stand.
  void skip_inside() {
    while (!at_end()) {
      const int c = peek();
      if (c != ' ' && c != '\t' && c != '\n' && c != '\r') break;
      advance();
    }
  }

 private:
  std::string_view text_;
  std::size_t pos_ = 0;
};

// Whether (negative ? -1 : 1) * digits * 10^zeros lies in -negative_limit..positive_limit.
// `digits` has no leading zeros; empty means 0.
bool integer_fits(bool negative, const std::string& digits, int zeros, std::uint64_t positive_limit,
                  std::uint64_t negative_limit) {
  if (digits.empty()) return true;
  if (zeros < 0 || digits.size() + static_cast<std::size_t>(zeros) > 20) return false;
  std::uint64_t value = 0;
  for (char d : digits) {
    if (__builtin_mul_overflow(value, 10u, &value) ||
        __builtin_add_overflow(value, static_cast<std::uint64_t>(d - '0'), &value)) {
      return false;
    }
  }
  for (int i = 0; i < zeros; ++i) {
    if (__builtin_mul_overflow(value, 10u, &value)) return false;
  }
  return value <= (negative ? negative_limit : positive_limit);
}

// An optional sign; true for "-".
bool read_sign(Reader& in) {
  const int c = in.peek();
  if (c != '+' && c != '-') return false;
  in.advance();
  return c == '-';
}

double radix_form(Reader& in, Where where) {
  in.advance();  // the "&"
  unsigned base = 8;
  if (upper(in.peek()) == 'H') {
    base = 16;
    in.advance();
  } else if (upper(in.peek()) == 'O') {
    in.advance();
  }
  const bool negative = read_sign(in);
  std::uint64_t magnitude = 0;
  for (;;) {
    const int c = upper(in.peek());
    unsigned digit;
    if (is_digit(c) && static_cast<unsigned>(c - '0') < base) {
      digit = static_cast<unsigned>(c - '0');
    } else if (base == 16 && c >= 'A' && c <= 'F') {
      digit = static_cast<unsigned>(c - 'A' + 10);
    } else {
      break;
    }
    magnitude = magnitude * base + digit;
    if (magnitude > kRadixLimit) magnitude = kRadixLimit;
    in.advance();
  }
  const std::int64_t value =
      negative ? -static_cast<std::int64_t>(magnitude) : static_cast<std::int64_t>(magnitude);

  // The type mark judges the signed value of the digits, before it is cut to 16 or 32 bits.
  // Ten thousand times any value held here fits in 64 bits, so the at sign never refuses one.
  const int mark = in.peek();
  if (mark == '%' && (value < -32768 || value > 65535)) raise_error(kTypeMismatch, where);
  if (mark == '&' && (value < -static_cast<std::int64_t>(kTwoTo31) ||
                      value > static_cast<std::int64_t>(kTwoTo31 - 1))) {
    raise_error(kTypeMismatch, where);
  }

  const auto as_32 = static_cast<std::int32_t>(static_cast<std::uint32_t>(value));
  if (as_32 >= 0 && as_32 <= 65535 && mark != '&') {
    return as_32 >= 32768 ? as_32 - 65536 : as_32;
  }
  return as_32;
}

// The digits and the point of a decimal number, as far as they take part.
struct Mantissa {
  // The mantissa is `significant` * 10^scale: at most 19 digits without leading zeros.
  std::string significant;
  int scale = 0;
  bool point = false;
  int decimals = 0;  // digits written after the point
  bool digits_seen = false;
};

// One digit of the mantissa. Up to 19 significant digits are kept (leading zeros are not, but
// after the point they still scale); a digit past them counts ten times before the point and
// nothing after it.
void take_digit(Mantissa& m, char digit) {
  m.digits_seen = true;
  if (m.point) ++m.decimals;
  if (m.significant.size() < kMaxSignificantDigits) {
    if (!m.significant.empty() || digit != '0') m.significant.push_back(digit);
    if (m.point) --m.scale;
  } else if (!m.point) {
    ++m.scale;
  }
}

// Digits with at most one point, blanks skipped between them, up to the first other character.
Mantissa read_mantissa(Reader& in) {
  Mantissa m;
  for (;;) {
    in.skip_inside();
    const int c = in.peek();
    if (is_digit(c)) {
      take_digit(m, static_cast<char>(c));
    } else if (c == '.' && !m.point) {
      m.point = true;
    } else {
      return m;
    }
    in.advance();
  }
}

// "E" or "D" in either case, an optional sign and digits (none: exponent 0), blanks skipped
// between them; nothing when no exponent letter follows the mantissa.
std::optional<int> read_exponent(Reader& in) {
  const int letter = upper(in.peek());
  if (letter != 'E' && letter != 'D') return std::nullopt;
  in.advance();
  in.skip_inside();
  const bool negative = read_sign(in);
  int exponent = 0;
  for (;;) {
    in.skip_inside();
    const int d = in.peek();
    if (!is_digit(d)) break;
    exponent = std::min(exponent * 10 + (d - '0'), kExponentLimit);
    in.advance();
  }
  return negative ? -exponent : exponent;
}

// The double nearest to the mantissa times 10^exponent; error 6 from 2^1024 - 2^970 on.
double nearest_double(bool negative, const Mantissa& m, int exponent, Where where) {
  if (m.significant.empty()) {
    // The nearest double to a negative zero; a text without digits gives +0.
    return negative && m.digits_seen ? -0.0 : 0.0;
  }
  // The canonical text of the truncated number; strtod rounds it to the nearest double, giving
  // infinity exactly from 2^1024 - 2^970 on and subnormals or 0 below the normal range.
  std::string canonical = negative ? "-" : "";
  canonical += m.significant;
  canonical += 'e';
  canonical += std::to_string(m.scale + exponent);
  const double value = std::strtod(canonical.c_str(), nullptr);
  if (std::isinf(value)) raise_error(kOverflow, where);
  return value;
}

// Error 13 when the number breaks the type mark that follows it.
void check_type_mark(int mark, bool negative, const Mantissa& m, bool exponent_written,
                     Where where) {
  switch (mark) {
    case '%':
      if (m.point || exponent_written ||
          !integer_fits(negative, m.significant, m.scale, 32767, 32768)) {
        raise_error(kTypeMismatch, where);
      }
      break;
    case '&':
      if (m.point || exponent_written ||
          !integer_fits(negative, m.significant, m.scale, kTwoTo31 - 1, kTwoTo31)) {
        raise_error(kTypeMismatch, where);
      }
      break;
    case '@':
      // At most four decimals keep scale >= -4, so ten thousand times the value is an integer.
      if (exponent_written || m.decimals > 4 ||
          !integer_fits(negative, m.significant, m.scale + 4, kTwoTo63 - 1, kTwoTo63)) {
        raise_error(kTypeMismatch, where);
      }
      break;
    default:  // "!", "#" and every other character: the value stands
      break;
  }
}

// The sign, the mantissa, the exponent, then the type mark once blanks are passed. An overflow
// is reported before a broken type mark.
double decimal_form(Reader& in, Where where) {
  in.skip_inside();
  const bool negative = read_sign(in);
  const Mantissa mantissa = read_mantissa(in);
  const std::optional<int> exponent = read_exponent(in);
  in.skip_inside();
  const int mark = in.peek();
  const double value = nearest_double(negative, mantissa, exponent.value_or(0), where);
  check_type_mark(mark, negative, mantissa, exponent.has_value(), where);
  return value;
}

}  // namespace

double text_to_number(const ByteString& text, Where where) {
  std::string_view rest = text.view();
  while (!rest.empty() && (rest.front() == ' ' || rest.front() == '\t' || rest.front() == '\n')) {
    rest.remove_prefix(1);
  }
  if (rest.size() > kMaxCharacters) rest = rest.substr(0, kMaxCharacters);
  Reader in(rest);
  if (in.peek() == '&') return radix_form(in, where);
  // The digits are gathered in string memory.
  try {
    return decimal_form(in, where);
  } catch (const std::bad_alloc&) {
    raise_error(kOutOfStringSpace, where);
  }
}

}  // namespace morvanel
