#include "numbers/working.h"

#include <bit>
#include <cstdint>
#include <limits>

namespace morvanel {

namespace {

// An unsigned 128-bit integer, kept portable (no compiler extension).
struct U128 {
  std::uint64_t hi = 0;
  std::uint64_t lo = 0;
};

bool is_zero(U128 x) { return x.hi == 0 && x.lo == 0; }

int leading_zeros(U128 x) {
  return x.hi != 0 ? std::countl_zero(x.hi) : 64 + std::countl_zero(x.lo);
}

U128 shift_left(U128 x, int n) {  // 0 <= n < 128
  if (n == 0) return x;
  if (n >= 64) return {x.lo << (n - 64), 0};
  return {(x.hi << n) | (x.lo >> (64 - n)), x.lo << n};
}

// Shifts right by n >= 0; sets sticky when a 1 bit falls off the end.
U128 shift_right(U128 x, int n, bool& sticky) {
  if (n == 0) return x;
  if (n >= 128) {
    sticky = sticky || !is_zero(x);
    return {};
  }
  if (n >= 64) {
    const int m = n - 64;
    const std::uint64_t lost_lo = x.lo;
    const std::uint64_t lost_hi = m == 0 ? 0 : x.hi << (64 - m);
    sticky = sticky || lost_lo != 0 || lost_hi != 0;
    return {0, m == 0 ? x.hi : x.hi >> m};
  }
  sticky = sticky || (x.lo << (64 - n)) != 0;
  return {x.hi >> n, (x.lo >> n) | (x.hi << (64 - n))};
}

// a + b, with the carry out of bit 127.
U128 add(U128 a, U128 b, bool& carry) {
  U128 r;
  r.lo = a.lo + b.lo;
  const std::uint64_t c = r.lo < a.lo ? 1 : 0;
  r.hi = a.hi + b.hi + c;
  carry = r.hi < a.hi || (c == 1 && r.hi == a.hi);
  return r;
}

// a - b for a >= b.
U128 subtract(U128 a, U128 b) {
  U128 r;
  r.lo = a.lo - b.lo;
  r.hi = a.hi - b.hi - (a.lo < b.lo ? 1 : 0);
  return r;
}

U128 multiply(std::uint64_t a, std::uint64_t b) {
  const std::uint64_t a_lo = a & 0xFFFFFFFFu;
  const std::uint64_t a_hi = a >> 32;
  const std::uint64_t b_lo = b & 0xFFFFFFFFu;
  const std::uint64_t b_hi = b >> 32;
  const std::uint64_t ll = a_lo * b_lo;
  const std::uint64_t lh = a_lo * b_hi;
  const std::uint64_t hl = a_hi * b_lo;
  const std::uint64_t hh = a_hi * b_hi;
  // The middle column cannot overflow: each term is below 2^32.
  const std::uint64_t middle = (ll >> 32) + (lh & 0xFFFFFFFFu) + (hl & 0xFFFFFFFFu);
  return {hh + (lh >> 32) + (hl >> 32) + (middle >> 32), (middle << 32) | (ll & 0xFFFFFFFFu)};
}

}  // namespace

// Builds values from exact intermediate results.
struct WorkingRounder {
  // Rounds the value magnitude * 2^exponent (plus a nonzero amount below bit 0 of magnitude
  // when sticky is set) to a 64-bit significand, to nearest, ties to even.
  //
  // When sticky is set, the callers guarantee that the magnitude has at most 63 leading zeros,
  // so that after normalization the unknown bits lie strictly below the rounding bit (bit 63 of
  // the low word) and only count towards "more than half".
  static Working round(bool negative, U128 magnitude, std::int32_t exponent, bool sticky) {
    if (is_zero(magnitude)) return Working(negative, 0, 0);
    const int lz = leading_zeros(magnitude);
    magnitude = shift_left(magnitude, lz);
    exponent = exponent - lz + 64;
    std::uint64_t significand = magnitude.hi;
    const bool half = (magnitude.lo >> 63) != 0;
    const bool beyond_half = (magnitude.lo << 1) != 0 || sticky;
    if (half && (beyond_half || (significand & 1) != 0)) {
      ++significand;
      if (significand == 0) {  // carried out of the top bit
        significand = std::uint64_t{1} << 63;
        ++exponent;
      }
    }
    return Working(negative, significand, exponent);
  }

  static Working make(bool negative, std::uint64_t significand, std::int32_t exponent) {
    return Working(negative, significand, exponent);
  }
};

Working Working::of_parts(bool negative, std::uint64_t significand, std::int32_t exponent) {
  if (significand == 0) return Working(negative, 0, 0);
  const int lz = std::countl_zero(significand);
  return Working(negative, significand << lz, exponent - lz);
}

Working Working::of_single(float value) {
  const auto bits = std::bit_cast<std::uint32_t>(value);
  const bool negative = (bits >> 31) != 0;
  const std::uint32_t field = (bits >> 23) & 0xFFu;
  const std::uint32_t fraction = bits & 0x7FFFFFu;
  if (field == 0) return of_parts(negative, fraction, -149);  // zero or subnormal
  return of_parts(negative, fraction | 0x800000u, static_cast<std::int32_t>(field) - 150);
}

Working Working::of_double(double value) {
  const auto bits = std::bit_cast<std::uint64_t>(value);
  const bool negative = (bits >> 63) != 0;
  const std::uint64_t field = (bits >> 52) & 0x7FFu;
  const std::uint64_t fraction = bits & 0xFFFFFFFFFFFFFu;
  if (field == 0) return of_parts(negative, fraction, -1074);
  return of_parts(negative, fraction | (std::uint64_t{1} << 52),
                  static_cast<std::int32_t>(field) - 1075);
}

Working Working::of_integer(std::int64_t value) {
  const bool negative = value < 0;
  // The magnitude, correct for the most negative value too.
  const std::uint64_t magnitude = negative ? std::uint64_t{0} - static_cast<std::uint64_t>(value)
                                           : static_cast<std::uint64_t>(value);
  return of_parts(negative, magnitude, 0);
}

float Working::to_single() const {
  const std::uint32_t sign = negative_ ? 0x80000000u : 0;
  if (significand_ == 0) return std::bit_cast<float>(sign);
  // The value lies in [2^top, 2^(top + 1)).
  const std::int32_t top = exponent_ + 63;
  if (top > 127)
    return negative_ ? -std::numeric_limits<float>::infinity()
                     : std::numeric_limits<float>::infinity();
  // Bits of the significand that fall below the single's last place: 40 for a normal single,
  // more for a subnormal one.
  const std::int32_t drop = top >= -126 ? 40 : 40 + (-126 - top);
  if (drop > 64) return std::bit_cast<float>(sign);  // below half the smallest subnormal
  std::uint64_t kept = drop == 64 ? 0 : significand_ >> drop;
  const bool half = ((significand_ >> (drop - 1)) & 1) != 0;
  const std::uint64_t below = drop == 1 ? 0 : significand_ << (65 - drop);
  if (half && (below != 0 || (kept & 1) != 0)) ++kept;
  if (top < -126) {
    // Subnormal: the kept bits are the fraction field; a carry into 2^23 is the smallest
    // normal single, which the same bit pattern encodes.
    return std::bit_cast<float>(sign | static_cast<std::uint32_t>(kept));
  }
  std::int32_t field = top + 127;
  if (kept == (std::uint64_t{1} << 24)) {
    kept >>= 1;
    ++field;
  }
  if (field > 254)
    return negative_ ? -std::numeric_limits<float>::infinity()
                     : std::numeric_limits<float>::infinity();
  return std::bit_cast<float>(sign | (static_cast<std::uint32_t>(field) << 23) |
                              (static_cast<std::uint32_t>(kept) & 0x7FFFFFu));
}

Working operator+(Working a, Working b) {
  if (b.significand_ == 0) {
    if (a.significand_ == 0) return Working(a.negative_ && b.negative_, 0, 0);
    return a;
  }
  if (a.significand_ == 0) return b;
  // Let a be the operand of greater magnitude.
  if (a.exponent_ < b.exponent_ ||
      (a.exponent_ == b.exponent_ && a.significand_ < b.significand_)) {
    const Working t = a;
    a = b;
    b = t;
  }
  const std::int64_t gap = static_cast<std::int64_t>(a.exponent_) - b.exponent_;
  const U128 big{a.significand_, 0};
  bool sticky = false;
  // b aligned to a's low word; bits pushed past 128 only set sticky (gap above 64 then, so b
  // lies below 2^63 and the difference below keeps at most one leading zero).
  const U128 small =
      shift_right(U128{b.significand_, 0}, gap > 128 ? 128 : static_cast<int>(gap), sticky);
  const std::int32_t exponent = a.exponent_ - 64;
  if (a.negative_ == b.negative_) {
    bool carry = false;
    U128 sum = add(big, small, carry);
    if (!carry) return WorkingRounder::round(a.negative_, sum, exponent, sticky);
    sum = shift_right(sum, 1, sticky);
    sum.hi |= std::uint64_t{1} << 63;
    return WorkingRounder::round(a.negative_, sum, exponent + 1, sticky);
  }
  // Opposite signs. With sticky bits the true small operand is a little larger than `small`:
  // subtracting one more unit and keeping sticky gives the same rounding as the exact value.
  U128 difference = subtract(big, small);
  if (sticky) difference = subtract(difference, U128{0, 1});
  if (is_zero(difference) && !sticky) return Working();  // exact cancellation gives +0
  return WorkingRounder::round(a.negative_, difference, exponent, sticky);
}

Working operator*(Working a, Working b) {
  const bool negative = a.negative_ != b.negative_;
  if (a.significand_ == 0 || b.significand_ == 0) return Working(negative, 0, 0);
  return WorkingRounder::round(negative, multiply(a.significand_, b.significand_),
                               a.exponent_ + b.exponent_, false);
}

Working operator/(Working a, Working b) {
  const bool negative = a.negative_ != b.negative_;
  if (a.significand_ == 0) return Working(negative, 0, 0);
  // Long division, one quotient bit per step: 66 bits of floor(a * 2^65 / b), so the quotient
  // has 65 or 66 significant bits and the rest only sets sticky.
  // Invariant: at the start of each step the remainder (bit 64 in `high`, the rest in
  // `remainder`) is below twice the divisor, which is at least 2^63; so one subtraction brings
  // it below the divisor.
  const std::uint64_t divisor = b.significand_;
  std::uint64_t remainder = a.significand_;
  bool high = false;
  U128 quotient;
  for (int i = 0; i < 66; ++i) {
    quotient = shift_left(quotient, 1);
    if (high || remainder >= divisor) {
      remainder -= divisor;  // wraps correctly when `high` is set
      quotient.lo |= 1;
    }
    high = (remainder >> 63) != 0;
    remainder <<= 1;
  }
  return WorkingRounder::round(negative, quotient, a.exponent_ - b.exponent_ - 65,
                               remainder != 0 || high);
}

std::strong_ordering operator<=>(Working a, Working b) {
  const bool a_zero = a.significand_ == 0;
  const bool b_zero = b.significand_ == 0;
  if (a_zero && b_zero) return std::strong_ordering::equal;
  const bool a_negative = !a_zero && a.negative_;
  const bool b_negative = !b_zero && b.negative_;
  if (a_negative != b_negative) {
    return a_negative ? std::strong_ordering::less : std::strong_ordering::greater;
  }
  // Same sign (zero counts as positive here): compare magnitudes.
  std::strong_ordering magnitude = std::strong_ordering::equal;
  if (a_zero || b_zero) {
    magnitude = a_zero ? std::strong_ordering::less : std::strong_ordering::greater;
  } else if (a.exponent_ != b.exponent_) {
    magnitude = a.exponent_ <=> b.exponent_;
  } else {
    magnitude = a.significand_ <=> b.significand_;
  }
  if (a_negative) return 0 <=> magnitude;
  return magnitude;
}

Working whole_part(Working x) {
  if (x.significand_ == 0 || x.exponent_ >= 0) return x;  // zero, or already whole
  if (x.exponent_ <= -64) {                               // magnitude below 1
    return x.negative_ ? Working::of_integer(-1) : Working();
  }
  const int fraction_bits = -x.exponent_;
  const std::uint64_t fraction_mask = (std::uint64_t{1} << fraction_bits) - 1;
  if ((x.significand_ & fraction_mask) == 0) return x;
  const std::uint64_t truncated = x.significand_ & ~fraction_mask;
  if (!x.negative_) return WorkingRounder::make(false, truncated, x.exponent_);
  // Negative with a fraction: one more in magnitude.
  const std::uint64_t next = truncated + (std::uint64_t{1} << fraction_bits);
  if (next == 0) return WorkingRounder::make(true, std::uint64_t{1} << 63, x.exponent_ + 1);
  return WorkingRounder::make(true, next, x.exponent_);
}

}  // namespace morvanel
