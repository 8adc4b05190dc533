#include "numbers/number_text.h"

#include <array>
#include <bit>
#include <cstdint>
#include <string>

namespace morvanel {

namespace {

// A whole number of up to 16 * 9 decimal digits, in base 10^9, least significant limb first.
// The exact decimal value of a single needs at most 112 digits (m * 5^149 with m below 2^24).
class Decimal {
 public:
  explicit Decimal(std::uint32_t value) {
    limbs_[0] = value % kBase;
    limbs_[1] = value / kBase;
    size_ = limbs_[1] != 0 ? 2 : 1;
  }

  // Multiplies by factor, which is at most 2^32 - 1: each limb times factor plus the carry
  // stays below 10^9 * 2^32, inside 64 bits.
  void multiply(std::uint32_t factor) {
    std::uint64_t carry = 0;
    for (int i = 0; i < size_; ++i) {
      const std::uint64_t product = std::uint64_t{limbs_[i]} * factor + carry;
      limbs_[i] = static_cast<std::uint32_t>(product % kBase);
      carry = product / kBase;
    }
    while (carry != 0) {
      limbs_[size_++] = static_cast<std::uint32_t>(carry % kBase);
      carry /= kBase;
    }
  }

  // The decimal digits, most significant first, without leading zeros.
  std::string digits() const {
    std::string text = std::to_string(limbs_[size_ - 1]);
    for (int i = size_ - 2; i >= 0; --i) {
      const std::string limb = std::to_string(limbs_[i]);
      text.append(9 - limb.size(), '0').append(limb);
    }
    return text;
  }

 private:
  static constexpr std::uint32_t kBase = 1'000'000'000;
  std::array<std::uint32_t, 16> limbs_{};
  int size_ = 1;
};

// The exact decimal value of m * 2^e (m > 0) as digits D and a power q: value = D * 10^q.
// For e < 0, m * 2^e = m * 5^-e / 10^-e, so the digits are those of m * 5^-e.
void exact_decimal(std::uint32_t m, int e, std::string& digits, int& power) {
  Decimal value(m);
  if (e >= 0) {
    for (; e >= 31; e -= 31) value.multiply(std::uint32_t{1} << 31);
    value.multiply(std::uint32_t{1} << e);
    power = 0;
  } else {
    power = e;
    int fives = -e;
    for (; fives >= 13; fives -= 13) value.multiply(1220703125u);  // 5^13
    std::uint32_t rest = 1;
    for (; fives > 0; --fives) rest *= 5;
    value.multiply(rest);
  }
  digits = value.digits();
}

}  // namespace

std::string number_to_text(float value) {
  const auto bits = std::bit_cast<std::uint32_t>(value);
  const bool negative = (bits >> 31) != 0;
  const std::uint32_t field = (bits >> 23) & 0xFFu;
  std::uint32_t m = bits & 0x7FFFFFu;
  int e = -149;
  if (field != 0) {
    m |= 0x800000u;
    e = static_cast<int>(field) - 150;
  }
  if (m == 0) return " 0";

  std::string exact;
  int power = 0;
  exact_decimal(m, e, exact, power);

  // Seven significant digits as a whole number r, value ~ r * 10^p. An exact half (an eighth
  // digit of 5 with nothing after it) rounds away from zero, like everything above it, so the
  // eighth digit alone decides.
  const int length = static_cast<int>(exact.size());
  const int kept = length < 7 ? length : 7;
  std::uint32_t r = 0;
  for (int i = 0; i < kept; ++i) r = r * 10 + static_cast<std::uint32_t>(exact[i] - '0');
  int p = power + (length - kept);
  if (length > 7 && exact[7] >= '5') {
    ++r;
    if (r == 10'000'000) {  // carried past the first digit
      r = 1;
      p += 7;
    }
  }
  while (r % 10 == 0) {
    r /= 10;
    ++p;
  }
  const std::string digits = std::to_string(r);
  const int n = static_cast<int>(digits.size());

  std::string text(1, negative ? '-' : ' ');
  if (p >= -7 && n + p <= 7) {
    if (p >= 0) {
      text += digits;
      text.append(static_cast<std::size_t>(p), '0');
    } else if (n + p > 0) {
      text.append(digits, 0, static_cast<std::size_t>(n + p));
      text += '.';
      text.append(digits, static_cast<std::size_t>(n + p));
    } else {
      text += '.';
      text.append(static_cast<std::size_t>(-(n + p)), '0');
      text += digits;
    }
    return text;
  }
  const int exponent = p + n - 1;
  text += digits[0];
  if (n > 1) {
    text += '.';
    text.append(digits, 1);
  }
  text += 'E';
  text += exponent < 0 ? '-' : '+';
  const int magnitude = exponent < 0 ? -exponent : exponent;
  text += static_cast<char>('0' + magnitude / 10);
  text += static_cast<char>('0' + magnitude % 10);
  return text;
}

}  // namespace morvanel
