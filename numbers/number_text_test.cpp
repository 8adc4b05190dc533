#include "numbers/number_text.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <random>
#include <string>

#include "numbers/clock.h"
#include "numbers/working.h"

namespace morvanel {
namespace {

TEST(NumberTextTest, Table) {
  struct Case {
    float value;
    const char* text;
  };
  const Case cases[] = {
      {0.0f, " 0"},
      {-0.0f, " 0"},
      {1.0f, " 1"},
      {-1.0f, "-1"},
      {0.5f, " .5"},
      {-0.5f, "-.5"},
      {0.05f, " .05"},
      {0.01f, " .01"},  // the rounding carries past the first digit
      {0.1f, " .1"},
      {5.5f, " 5.5"},
      {12.5f, " 12.5"},
      {59.99f, " 59.99"},
      {61.0f, " 61"},
      {255.99609375f, " 255.9961"},
      {3599.94f, " 3599.94"},
      {3.14159265f, " 3.141593"},
      {10.015625f, " 10.01563"},  // exact half, away from zero
      {-10.015625f, "-10.01563"},
      {12345.125f, " 12345.13"},  // exact half
      {1000000.5f, " 1000001"},
      {9999999.0f, " 9999999"},
      {100000.0f, " 100000"},
      {10000000.0f, " 1E+07"},
      {20000000.0f, " 2E+07"},
      {12345678.0f, " 1.234568E+07"},
      {0.1098633f, " .1098633"},  // 7 places after the point: fixed form
      {0.10986328125f, " .1098633"},
      {0.0000001f, " .0000001"},
      {0.00000015f, " 1.5E-07"},  // 8 places after the point: exponent form
      {0.05078125f, " 5.078125E-02"},
      {0.046875f, " .046875"},
      {0.00390625f, " 3.90625E-03"},
      {-86399.5f, "-86399.5"},
      {-86380.25f, "-86380.25"},
      {59.999755859375f, " 59.99976"},
      {1e-30f, " 1E-30"},
      {3.4e38f, " 3.4E+38"},
      {-3.4028235e38f, "-3.402823E+38"},  // the largest single: 13 characters
      {1.0e-45f, " 1.401298E-45"},        // the smallest subnormal
      {9999999.5f, " 1E+07"},             // 8 digits rounding up to 10,000,000
  };
  for (const Case& c : cases) {
    EXPECT_EQ(number_to_text(c.value), c.text) << std::hexfloat << c.value;
  }
}

// The reference: glibc's printf gives correctly rounded decimal digits of a binary64 value, for
// any number of them. Printed to 21 significant digits, the first eight are the exact ones unless
// a carry came in from the 22nd, which leaves digits 9 to 21 all zero; then all 131 are asked
// for, which is more than a single's exact expansion needs (at most 112 significant digits), and
// the test checks the tail is all zeros. The rounding and the layout are this test's own.
std::string exact_leading_digits(float value, int& leading_power) {
  char buffer[256];
  const double magnitude = std::fabs(static_cast<double>(value));
  std::snprintf(buffer, sizeof buffer, "%.20e", magnitude);
  std::string printed(buffer);
  if (printed.compare(9, 13, std::string(13, '0')) == 0) {
    std::snprintf(buffer, sizeof buffer, "%.130e", magnitude);
    printed = buffer;
    EXPECT_EQ(printed.find_first_not_of('0', 116), printed.find('e')) << printed;
  }
  const std::size_t e = printed.find('e');
  leading_power = std::atoi(printed.c_str() + e + 1);  // power of ten of the first digit
  std::string all = printed.substr(0, 1);
  all.append(printed, 2, e - 2);
  return all;
}

std::string reference_text(float value) {
  if (value == 0) return " 0";
  int leading_power = 0;
  const std::string all = exact_leading_digits(value, leading_power);

  // Round half away from zero at the seventh digit.
  std::string digits = all.substr(0, 7);
  if (all[7] >= '5') {
    int i = 6;
    while (i >= 0 && digits[i] == '9') digits[i--] = '0';
    if (i < 0) {
      digits = "1000000";
      ++leading_power;
    } else {
      ++digits[i];
    }
  }
  digits.erase(digits.find_last_not_of('0') + 1);
  const int n = static_cast<int>(digits.size());
  const int last_power = leading_power - (n - 1);

  std::string text = value < 0 ? "-" : " ";
  if (last_power >= -7 && leading_power <= 6) {
    // Fixed form: one character per decimal position, from the highest one shown down to the
    // lowest, with the point between positions 0 and -1; no zero before the point.
    const int high = leading_power > 0 ? leading_power : 0;
    const int low = last_power < 0 ? last_power : 0;
    for (int position = high; position >= low; --position) {
      if (position == -1) text += '.';
      if (position == 0 && leading_power < 0) continue;
      const int index = leading_power - position;
      text += index >= 0 && index < n ? digits[index] : '0';
    }
    return text;
  }
  char exponent[8];
  std::snprintf(exponent, sizeof exponent, "E%+03d", leading_power);
  text += digits[0];
  if (n > 1) {
    text += '.';
    text.append(digits, 1);
  }
  text += exponent;
  return text;
}

TEST(NumberTextTest, PrintfReferenceAgreesWithTheTable) {
  EXPECT_EQ(reference_text(0.01f), " .01");
  EXPECT_EQ(reference_text(10.015625f), " 10.01563");
  EXPECT_EQ(reference_text(100000.0f), " 100000");
  EXPECT_EQ(reference_text(0.0000001f), " .0000001");
  EXPECT_EQ(reference_text(0.00000015f), " 1.5E-07");
  EXPECT_EQ(reference_text(-86399.5f), "-86399.5");
  EXPECT_EQ(reference_text(3.4e38f), " 3.4E+38");
}

// Singles over the whole range: random bit patterns (every binade equally often, subnormals
// included).
TEST(NumberTextTest, MatchesThePrintfReferenceOverTheWholeRange) {
  std::mt19937 random(11);
  for (int i = 0; i < 1'000'000; ++i) {
    auto bits = static_cast<std::uint32_t>(random());
    if (((bits >> 23) & 0xFF) == 0xFF) continue;  // no infinities or NaNs
    const float value = std::bit_cast<float>(bits);
    ASSERT_EQ(number_to_text(value), reference_text(value)) << std::hexfloat << value;
  }
}

// Singles of the report's range, where every text form occurs; and the
// neighbours of every power of ten, where the form and the carry change.
TEST(NumberTextTest, MatchesThePrintfReferenceInTheReportRangeAndAtPowersOfTen) {
  std::mt19937 random(12);
  for (int i = 0; i < 1'000'000; ++i) {
    // Magnitudes from 2^-20 to 2^17, either sign.
    const auto bits = (0x35800000u + static_cast<std::uint32_t>(random() % 0x12800000u)) |
                      (i % 2 == 0 ? 0u : 0x80000000u);
    const float value = std::bit_cast<float>(bits);
    ASSERT_EQ(number_to_text(value), reference_text(value)) << std::hexfloat << value;
  }
  for (int power = -45; power <= 38; ++power) {
    float value = std::strtof(("1e" + std::to_string(power)).c_str(), nullptr);
    for (int step = 0; step < 64; ++step) value = std::nextafter(value, 0.0f);
    for (int step = 0; step < 128; ++step) {
      ASSERT_EQ(number_to_text(value), reference_text(value)) << std::hexfloat << value;
      ASSERT_EQ(number_to_text(-value), reference_text(-value)) << std::hexfloat << value;
      value = std::nextafter(value, std::numeric_limits<float>::infinity());
    }
  }
}

// Singles that lie exactly halfway between two 7-digit texts: an 8-digit decimal ending in 5,
// times a power of ten, that a single holds exactly.
TEST(NumberTextTest, ExactHalvesRoundAwayFromZero) {
  std::mt19937 random(15);
  int halves = 0;
  for (int i = 0; i < 200'000; ++i) {
    const long digits = static_cast<long>(random() % 9'000'000 + 1'000'000) * 10 + 5;
    const int power = static_cast<int>(random() % 30) - 15;
    const std::string decimal = std::to_string(digits) + "e" + std::to_string(power);
    const float value = std::strtof(decimal.c_str(), nullptr);
    char exact[64];
    std::snprintf(exact, sizeof exact, "%.40e", static_cast<double>(value));
    std::string expected_digits = std::to_string(digits);
    expected_digits.insert(1, 1, '.');
    expected_digits.append(33, '0');
    if (std::string(exact).rfind(expected_digits, 0) != 0) continue;
    ++halves;
    const std::string text = number_to_text(value);
    ASSERT_EQ(text, reference_text(value)) << decimal;
    // Rounded up: the digits shown are those of the half's first seven digits plus one.
    std::string shown;
    for (const char c : text.substr(0, text.find('E'))) {
      if (c >= '0' && c <= '9') shown += c;
    }
    std::string up = std::to_string((digits + 5) / 10);
    up.erase(up.find_last_not_of('0') + 1);
    shown.erase(0, shown.find_first_not_of('0'));
    shown.erase(shown.find_last_not_of('0') + 1);
    ASSERT_EQ(shown, up) << decimal << " " << text;
  }
  // Enough halves were found to mean something (they are the integers 10,000,005 to 16,777,215
  // ending in 5 and their binary fractions).
  EXPECT_GT(halves, 1000);
}

// The texts of elapsed times as the conversion run forms them: the difference of two clock
// readings, stored as a single. Runs of every length from 0 to a whole day, which across
// midnight give negative values.
void compare_elapsed_times(std::uint32_t seed, int longest_span) {
  std::mt19937 random(seed);
  const auto reading = [](int n) {
    return seconds_since_midnight(ClockReading{n / 360000, n / 6000 % 60, n / 100 % 60, n % 100});
  };
  for (int i = 0; i < 1'000'000; ++i) {
    const int start = static_cast<int>(random() % 8'640'000);
    const int span = static_cast<int>(random() % static_cast<std::uint32_t>(longest_span + 1));
    const int end = (start + span) % 8'640'000;
    const float elapsed =
        (Working::of_single(reading(end)) - Working::of_single(reading(start))).to_single();
    ASSERT_EQ(number_to_text(elapsed), reference_text(elapsed)) << start << " " << end;
  }
}

TEST(NumberTextTest, MatchesThePrintfReferenceForElapsedTimesUnderAMinute) {
  compare_elapsed_times(13, 6'000);
}

TEST(NumberTextTest, MatchesThePrintfReferenceForElapsedTimesOfAnyLength) {
  compare_elapsed_times(14, 8'639'999);
}

}  // namespace
}  // namespace morvanel
