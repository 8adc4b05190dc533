#include "numbers/working.h"

#include <gtest/gtest.h>

#include <bit>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <vector>

namespace morvanel {
namespace {

// The exponent range of normal 80-bit values: the leading bit lies between 2^-16382 and
// 2^16383. Every value formed here must stay inside it, as every value the program forms does.
void expect_in_extended_range(Working x) {
  if (x.is_zero()) return;
  const std::int64_t top = std::int64_t{x.exponent()} + 63;
  EXPECT_GE(top, -16382);
  EXPECT_LE(top, 16383);
}

TEST(WorkingTest, WholePartIsFloor) {
  struct Case {
    double argument;
    double expected;
  };
  const Case cases[] = {
      {59.99999, 59},
      {60, 60},
      {-0.5, -1},
      {-2.5, -3},
      {0, 0},
      {0.25, 0},
      {-1, -1},
      {1e-30, 0},
      {-1e-30, -1},
      {1e30, 1e30},
      {61.5, 61},
      {-61.5, -62},
      {4503599627370495.5, 4503599627370495},
  };
  for (const Case& c : cases) {
    const Working result = whole_part(Working::of_double(c.argument));
    EXPECT_EQ(result, Working::of_double(c.expected)) << c.argument;
    expect_in_extended_range(result);
  }
  // A negative value just above a power of two in magnitude carries into the next binade.
  const Working x = Working::of_parts(true, ~std::uint64_t{0}, -1);  // -(2^63 - 0.5)
  EXPECT_EQ(whole_part(x), -Working::of_parts(false, std::uint64_t{1} << 63, 0));
}

TEST(WorkingTest, ComparisonsAreExact) {
  const Working zero;
  EXPECT_EQ(zero, -zero);
  EXPECT_EQ(Working::of_single(-0.0f), zero);
  EXPECT_LT(Working::of_single(-1e-40f), zero);
  EXPECT_GT(Working::of_single(1e-40f), -zero);
  EXPECT_LT(Working::of_single(59.999996f), Working::of_integer(60));
  EXPECT_EQ(Working::of_single(60.0f), Working::of_integer(60));
  EXPECT_EQ(Working::of_double(0.5), Working::of_single(0.5f));
  // 0.1 as a single and as a binary64 value are different numbers.
  EXPECT_GT(Working::of_single(0.1f), Working::of_double(0.1));
  EXPECT_LT(Working::of_integer(-3), Working::of_integer(-2));
  EXPECT_LT(Working::of_parts(false, 1, 0), Working::of_parts(false, 3, -1));
}

TEST(WorkingTest, StoringIntoASingleRoundsToNearestEven) {
  struct Case {
    Working value;
    float expected;
  };
  const std::uint64_t top = std::uint64_t{1} << 63;
  const std::uint64_t half = std::uint64_t{1} << 39;  // half a single's last place, at 2^63
  const Case cases[] = {
      {Working::of_parts(false, top | half, -63), 1.0f},  // tie, even below
      {Working::of_parts(false, top | (half << 1) | half, -63),
       1.0f + 2 * std::numeric_limits<float>::epsilon()},  // tie, even above
      {Working::of_parts(false, top | half | 1, -63), 1.0f + std::numeric_limits<float>::epsilon()},
      {Working::of_parts(true, ~std::uint64_t{0}, -63), -2.0f},  // carries into the next binade
      {Working::of_parts(false, 1, -149), std::numeric_limits<float>::denorm_min()},
      {Working::of_parts(false, 1, -150), 0.0f},  // half the smallest subnormal, ties to 0
      {Working::of_parts(false, 3, -151), std::numeric_limits<float>::denorm_min()},
      {Working::of_parts(false, ~std::uint64_t{0}, -63 - 127),
       std::numeric_limits<float>::min()},  // the largest subnormal region rounds up to normal
      {Working::of_parts(false, 1, 128), std::numeric_limits<float>::infinity()},
      {Working::of_integer(8639999) / Working::of_integer(100), 86399.9921875f},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(std::bit_cast<std::uint32_t>(c.value.to_single()),
              std::bit_cast<std::uint32_t>(c.expected))
        << c.expected;
  }
  EXPECT_TRUE(std::signbit((-Working()).to_single()));
}

TEST(WorkingTest, WorkedOperations) {
  // Differences of two singles are exact.
  EXPECT_EQ((Working::of_single(4500.10986328125f) - Working::of_single(4500.0f)).to_single(),
            0.10986328125f);
  // 61 / 60 rounded to 64 bits lies below 61/60, so (q - 1) * 60 lies below 1.
  const Working q = Working::of_integer(61) / Working::of_integer(60);
  EXPECT_LT(whole_part((q - Working::of_integer(1)) * Working::of_integer(60)),
            Working::of_integer(1));
  EXPECT_EQ(Working::of_integer(3) * Working::of_integer(-4), Working::of_integer(-12));
  EXPECT_EQ(Working::of_integer(1) / Working::of_integer(4), Working::of_double(0.25));
  EXPECT_EQ(Working::of_integer(5) - Working::of_integer(5), Working());
  EXPECT_FALSE((Working::of_integer(5) - Working::of_integer(5)).negative());  // +0
  // 1 + 2^-64 is a tie between 1 and 1 + 2^-63: even gives 1.
  EXPECT_EQ(Working::of_integer(1) + Working::of_parts(false, 1, -64), Working::of_integer(1));
  EXPECT_EQ(Working::of_integer(1) + Working::of_parts(false, 3, -65),
            Working::of_parts(false, (std::uint64_t{1} << 63) + 1, -63));
  // 1 - 2^-200: the small operand falls entirely into the sticky bit.
  EXPECT_EQ(Working::of_integer(1) - Working::of_parts(false, 1, -200), Working::of_integer(1));
  EXPECT_EQ(Working::of_integer(1) - Working::of_parts(false, 3, -66),
            Working::of_parts(false, ~std::uint64_t{0}, -64));
  EXPECT_EQ(Working::of_integer(INT64_MIN), -Working::of_parts(false, 1, 63));
}

#if LDBL_MANT_DIG == 64 && (defined(__x86_64__) || defined(__i386__))
// On x86-64 and 32-bit x86 long double is the x87 80-bit format, rounded to 64 bits and to
// nearest by default: the hardware reference for the software arithmetic.

long double to_long_double(Working x) {
  const long double magnitude = std::ldexp(static_cast<long double>(x.significand()), x.exponent());
  return x.negative() ? -magnitude : magnitude;
}

Working from_long_double(long double x) {
  int e = 0;
  const long double fraction = std::frexp(std::fabs(x), &e);  // in [0.5, 1)
  const auto significand = static_cast<std::uint64_t>(std::ldexp(fraction, 64));
  return Working::of_parts(std::signbit(x), significand, e - 64);
}

// Same value and, for zero, the same sign.
void expect_same(Working software, long double hardware, const char* what) {
  expect_in_extended_range(software);
  const Working expected = from_long_double(hardware);
  if (software != expected || software.negative() != expected.negative() ||
      software.significand() != expected.significand() ||
      software.exponent() != expected.exponent()) {
    ADD_FAILURE() << what << ": software " << (software.negative() ? "-" : "+") << std::hex
                  << software.significand() << "p" << std::dec << software.exponent()
                  << ", hardware " << (expected.negative() ? "-" : "+") << std::hex
                  << expected.significand() << "p" << std::dec << expected.exponent();
  }
}

// Operands that exercise rounding: uniform significands, sparse ones (few bits set, so that
// sums and products end exactly on a half), dense ones (long runs of ones, so that rounding
// carries), at exponents close together and far apart.
class Operands {
 public:
  explicit Operands(std::uint64_t seed) : random_(seed) {}

  std::uint64_t significand() {
    const std::uint64_t top = std::uint64_t{1} << 63;
    switch (pick(5)) {
      case 0:
        return random_() | top;
      case 1: {  // sparse
        std::uint64_t s = top;
        for (int i = pick(4); i > 0; --i) s |= std::uint64_t{1} << pick(63);
        return s;
      }
      case 2: {  // dense
        std::uint64_t s = ~std::uint64_t{0};
        for (int i = pick(3); i > 0; --i) s &= ~(std::uint64_t{1} << pick(63));
        return s;
      }
      case 3:  // a short odd number, shifted up
        return ((random_() >> pick(64)) | 1) << pick(20) | top;
      default:  // a low run of ones or zeros
        return top | ((std::uint64_t{1} << pick(63)) - 1);
    }
  }

  Working value(std::int32_t base_exponent) {
    return Working::of_parts(pick(2) == 1, significand(), base_exponent + pick(9) - 4);
  }

  // An exponent gap between two operands: mostly small, sometimes past the significand.
  std::int32_t gap() {
    const std::int32_t gaps[] = {0, 1, 2, 3, 62, 63, 64, 65, 66, 127, 128, 129, 130, 200};
    if (pick(3) == 0) return gaps[pick(14)];
    return pick(70);
  }

  int pick(int n) { return static_cast<int>(random_() % static_cast<std::uint64_t>(n)); }

  std::uint64_t raw() { return random_(); }

 private:
  std::mt19937_64 random_;
};

constexpr int kRandomCases = 1'000'000;

TEST(WorkingHardwareTest, WideningIsExactAsOnTheX87) {
  Operands operands(1);
  for (int i = 0; i < kRandomCases; ++i) {
    auto bits32 = static_cast<std::uint32_t>(operands.raw());
    if (((bits32 >> 23) & 0xFF) == 0xFF) bits32 &= 0xBFFFFFFFu;  // no infinities or NaNs
    const float f = std::bit_cast<float>(bits32);
    expect_same(Working::of_single(f), f, "single");

    std::uint64_t bits64 = operands.raw();
    if (((bits64 >> 52) & 0x7FF) == 0x7FF) bits64 &= 0xBFFFFFFFFFFFFFFFu;
    const double d = std::bit_cast<double>(bits64);
    expect_same(Working::of_double(d), d, "double");

    const auto n = static_cast<std::int64_t>(operands.raw() >> operands.pick(64));
    const std::int64_t signed_n = operands.pick(2) == 1 ? -n : n;
    expect_same(Working::of_integer(signed_n), static_cast<long double>(signed_n), "integer");
  }
  expect_same(Working::of_integer(INT64_MIN), static_cast<long double>(INT64_MIN), "INT64_MIN");
  expect_same(Working::of_single(-0.0f), -0.0L, "-0");
  expect_same(Working::of_double(std::numeric_limits<double>::denorm_min()),
              std::numeric_limits<double>::denorm_min(), "smallest subnormal");
}

TEST(WorkingHardwareTest, StoringIntoASingleMatchesTheX87) {
  Operands operands(2);
  for (int i = 0; i < kRandomCases; ++i) {
    // Leading bit from 2^-160 (below the subnormal singles) to 2^130 (past the largest).
    const std::int32_t top = operands.pick(291) - 160;
    std::uint64_t significand = operands.significand();
    if (operands.pick(3) == 0) {
      // An exact tie at a normal single's last place (or a subnormal's, by chance).
      significand = (significand & ~((std::uint64_t{1} << 40) - 1)) | (std::uint64_t{1} << 39);
    }
    const Working x = Working::of_parts(operands.pick(2) == 1, significand, top - 63);
    const float software = x.to_single();
    const auto hardware = static_cast<float>(to_long_double(x));
    ASSERT_EQ(std::bit_cast<std::uint32_t>(software), std::bit_cast<std::uint32_t>(hardware))
        << std::hex << significand << std::dec << "p" << top - 63;
  }
}

enum class Operation { add, subtract, multiply, divide };

void compare_operation(Operation operation, std::uint64_t seed) {
  Operands operands(seed);
  for (int i = 0; i < kRandomCases; ++i) {
    const Working a = operands.value(operands.pick(200) - 100);
    Working b;
    switch (operands.pick(4)) {
      case 0:  // an exact half of a's last place, plus a random number of whole places
        b = Working::of_parts(operands.pick(2) == 1, (operands.raw() >> operands.pick(64)) * 2 + 1,
                              a.exponent() - 1);
        break;
      case 1: {  // short odd operands whose product has 65 bits: a tie half the time
        const int bits = 1 + operands.pick(63);
        const std::uint64_t x =
            (operands.raw() >> (64 - bits)) | (std::uint64_t{1} << (bits - 1)) | 1;
        const std::uint64_t y = (operands.raw() >> bits) | (std::uint64_t{1} << (64 - bits)) | 1;
        const Working short_a = Working::of_parts(false, x, operands.pick(40) - 20);
        const Working short_b = Working::of_parts(operands.pick(2) == 1, y, operands.pick(40) - 20);
        b = operation == Operation::multiply ? short_b : operands.value(a.exponent());
        if (operation == Operation::multiply) {
          expect_same(short_a * short_b, to_long_double(short_a) * to_long_double(short_b),
                      "short product");
        }
        break;
      }
      case 2:  // close to a, for cancellation
        b = Working::of_parts(operands.pick(2) == 1,
                              a.significand() ^ (operands.raw() >> operands.pick(64)),
                              a.exponent() - operands.pick(2));
        break;
      default:
        b = operands.value(a.exponent() - operands.gap());
        break;
    }
    const long double x = to_long_double(a);
    const long double y = to_long_double(b);
    switch (operation) {
      case Operation::add:
        expect_same(a + b, x + y, "add");
        break;
      case Operation::subtract:
        expect_same(a - b, x - y, "subtract");
        break;
      case Operation::multiply:
        expect_same(a * b, x * y, "multiply");
        break;
      case Operation::divide:
        if (!b.is_zero()) expect_same(a / b, x / y, "divide");
        if (!a.is_zero()) expect_same(b / a, y / x, "divide");
        break;
    }
    if (::testing::Test::HasFailure()) return;
  }
}

TEST(WorkingHardwareTest, AdditionMatchesTheX87) { compare_operation(Operation::add, 3); }
TEST(WorkingHardwareTest, SubtractionMatchesTheX87) { compare_operation(Operation::subtract, 4); }
TEST(WorkingHardwareTest, MultiplicationMatchesTheX87) { compare_operation(Operation::multiply, 5); }
TEST(WorkingHardwareTest, DivisionMatchesTheX87) { compare_operation(Operation::divide, 6); }

TEST(WorkingHardwareTest, WholePartAndComparisonsMatchTheX87) {
  Operands operands(7);
  for (int i = 0; i < kRandomCases; ++i) {
    // Values from 2^-8 to 2^72, where the fraction bits move through the significand.
    const Working a = operands.value(operands.pick(80) - 71);
    const long double x = to_long_double(a);
    expect_same(whole_part(a), std::floor(x), "whole_part");
    const Working b = operands.pick(4) == 0 ? a : operands.value(a.exponent() - operands.pick(3));
    const long double y = to_long_double(b);
    ASSERT_EQ(a < b, x < y);
    ASSERT_EQ(a == b, x == y);
    ASSERT_EQ(a > b, x > y);
    if (::testing::Test::HasFailure()) return;
  }
}

#else
TEST(WorkingHardwareTest, NeedsX87LongDouble) {
  GTEST_SKIP() << "long double is not the x87 80-bit format here";
}
#endif

}  // namespace
}  // namespace morvanel
