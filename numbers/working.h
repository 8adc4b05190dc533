// Working precision: the arithmetic of the 80-bit double-extended format (sign, 64-bit
// significand with an explicit integer bit), done in software on integers.
//
// Every time text the program shows depends on the last bit of these operations, so they must
// not depend on the processor or on how the compiler uses its floating-point unit: a build on a
// machine without an 80-bit long double gives the same results, bit for bit. Each operation
// computes its exact result and rounds it once to a 64-bit significand, to nearest, ties to even;
// there is no fused or wider step. Storing into a single rounds once more, to nearest, ties to
// even.
//
// Range. The program only ever widens singles, binary64 values and small whole numbers, and
// combines them in a handful of operations (differences of clock readings, quotients by 60 and
// 3600, products by 60). Every such value is finite and its exponent stays far inside the normal
// range of the 80-bit format (leading bit between 2^-16382 and 2^16383), so this type has no
// infinities, no NaNs and no subnormals of its own: the exponent is simply an int32 that never
// comes near the format's limits. Widening an infinity or a NaN is not supported. A value that
// is too large for a single is stored as an infinity, as the hardware does.
#pragma once

#include <compare>
#include <cstdint>

namespace morvanel {

class Working {
 public:
  // Positive zero.
  constexpr Working() = default;

  // Exact widenings.
  static Working of_single(float value);
  static Working of_double(double value);
  static Working of_integer(std::int64_t value);

  // The value (-1)^negative * significand * 2^exponent, normalized; exact. Used to build
  // operands in tests.
  static Working of_parts(bool negative, std::uint64_t significand, std::int32_t exponent);

  // Stored into a single: rounded to nearest, ties to even (subnormal singles included).
  float to_single() const;

  // The parts: zero has significand 0; any other value has the top bit of its significand set,
  // and equals significand * 2^exponent in magnitude.
  bool negative() const { return negative_; }
  std::uint64_t significand() const { return significand_; }
  std::int32_t exponent() const { return exponent_; }
  bool is_zero() const { return significand_ == 0; }

  friend Working operator-(Working a) {
    a.negative_ = !a.negative_;
    return a;
  }
  friend Working operator+(Working a, Working b);
  friend Working operator-(Working a, Working b) { return a + -b; }
  friend Working operator*(Working a, Working b);
  // The divisor is never zero.
  friend Working operator/(Working a, Working b);

  // Exact comparisons; negative zero equals zero.
  friend bool operator==(Working a, Working b) { return (a <=> b) == 0; }
  friend std::strong_ordering operator<=>(Working a, Working b);

 private:
  constexpr Working(bool negative, std::uint64_t significand, std::int32_t exponent)
      : negative_(negative), significand_(significand), exponent_(exponent) {}

  friend struct WorkingRounder;
  friend Working whole_part(Working x);

  bool negative_ = false;
  std::uint64_t significand_ = 0;
  std::int32_t exponent_ = 0;
};

// The greatest whole number not greater than x (floor, not truncation: -2.5 gives -3); exact.
Working whole_part(Working x);

}  // namespace morvanel
