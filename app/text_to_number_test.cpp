#include "app/text_to_number.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <limits>
#include <string>

namespace morvanel {
namespace {

// What a text reads as: a value, or the error number it raises.
struct Reading {
  double value = 0.0;
  int error = 0;
};

Reading read(const std::string& text) {
  try {
    return {text_to_number(ByteString(text)), 0};
  } catch (const ProgramEnd& end) {
    EXPECT_EQ(end.kind, EndKind::failure);
    return {0.0, end.number};
  }
}

struct Row {
  std::string text;
  double value;
  int error;
};

void check(const Row& row) {
  const Reading got = read(row.text);
  EXPECT_EQ(got.error, row.error) << "text: [" << row.text << "]";
  if (row.error == 0) {
    EXPECT_EQ(got.value, row.value) << "text: [" << row.text << "]";
  }
}

constexpr double kMax = DBL_MAX;
constexpr double kSmallest = std::numeric_limits<double>::denorm_min();

TEST(TextToNumber, TypedSelections) {
  const Row rows[] = {
      // The program ends.
      {"", 0, 0},
      {"0", 0, 0},
      {"0.0", 0, 0},
      {"-0", 0, 0},
      {"00", 0, 0},
      {"abc", 0, 0},
      {"x1", 0, 0},
      {".", 0, 0},
      {"0abc", 0, 0},
      {"1E-400", 0, 0},
      // Above 1: the complaint.
      {"2", 2, 0},
      {"1.5", 1.5, 0},
      {"10", 10, 0},
      {"1E1", 10, 0},
      {"1.0000001", 1.0000001, 0},
      {"&H2", 2, 0},
      // Not 0 and at most 1: the header.
      {"1", 1, 0},
      {"  1  ", 1, 0},
      {"1.", 1, 0},
      {".5", 0.5, 0},
      {"0.5", 0.5, 0},
      {"-3", -3, 0},
      {"+1", 1, 0},
      {"1abc", 1, 0},
      {"1E", 1, 0},
      {"1%", 1, 0},
      {"&HFFFF", -1, 0},
      // Failures.
      {"1E400", 0, kOverflow},
      {"1.5%", 0, kTypeMismatch},
      {"40000%", 0, kTypeMismatch},
  };
  for (const Row& row : rows) check(row);
}

TEST(TextToNumber, DecimalForm) {
  const Row rows[] = {
      {"1 2", 12, 0},
      {"- 5", -5, 0},
      {"\t\n 7", 7, 0},
      {"\r7", 7, 0},  // a carriage return is skipped inside the number, not at the start
      {"1\r\n2.\t5", 12.5, 0},
      {"1.2.3", 1.2, 0},
      {"1E+", 1, 0},
      {"1e-", 1, 0},
      {"1D2", 100, 0},
      {"1d-2", 0.01, 0},
      {"2.5e 1", 25, 0},
      {"1E2E3", 100, 0},
      {"E5", 0, 0},
      {"-", 0, 0},
      {"-E5", 0, 0},
      {"--5", 0, 0},
      {"+-5", 0, 0},
      {".e3", 0, 0},
      {"0.001", 0.001, 0},
      {"123.456e-2", 1.23456, 0},
  };
  for (const Row& row : rows) check(row);
  EXPECT_TRUE(std::signbit(read("-0").value));
  EXPECT_FALSE(std::signbit(read("-").value));
  EXPECT_FALSE(std::signbit(read("-E5").value));
}

TEST(TextToNumber, SignificantDigits) {
  const Row rows[] = {
      // 2^53 + 1 lies halfway between two doubles; a digit past the 19th must not tip it.
      {"9007199254740993.000001", 9007199254740992.0, 0},
      {"9007199254740993.001", 9007199254740994.0, 0},
      // Leading zeros do not count as significant digits.
      {"0000000009007199254740993.001", 9007199254740994.0, 0},
      {"0.0000000009007199254740993001e25", 9007199254740994.0, 0},
      // Integer digits past the 19th set the magnitude only.
      {"12345678901234567890123", 1234567890123456789e4, 0},
      {"12345678901234567899999", 1234567890123456789e4, 0},
  };
  for (const Row& row : rows) check(row);
}

TEST(TextToNumber, RangeLimits) {
  const Row rows[] = {
      {"1.7976931348623157e308", kMax, 0},
      // 2^1024 - 2^970 = 1.797693134862315807937...e308: the first 19 digits stay below it.
      {"1797693134862315807e290", kMax, 0},
      {"1.7976931348623158079e308", kMax, 0},
      {"1797693134862315808e290", 0, kOverflow},
      {"-1797693134862315808e290", 0, kOverflow},
      {"1E309", 0, kOverflow},
      {"1E99999999999999999999999", 0, kOverflow},
      {"0E99999999999999999999999", 0, 0},
      {"1E-99999999999999999999999", 0, 0},
      // Half the smallest subnormal is 2.4703282292062327208...e-324.
      {"2.470328229206232720e-324", 0, 0},
      {"2.470328229206232721e-324", kSmallest, 0},
      {"4.9406564584124654e-324", kSmallest, 0},
      {"2.2250738585072009e-308", 2.2250738585072009e-308, 0},
      {"-4.9406564584124654e-324", -kSmallest, 0},
  };
  for (const Row& row : rows) check(row);
}

TEST(TextToNumber, TypeMarks) {
  const Row rows[] = {
      {"1.5!", 1.5, 0},
      {"1.5#", 1.5, 0},
      {"1E400!", 0, kOverflow},  // the value is read before its mark is judged
      {"32767%", 32767, 0},
      {"-32768%", -32768, 0},
      {"32768%", 0, kTypeMismatch},
      {"-32769%", 0, kTypeMismatch},
      {"00000000000000000000032767%", 32767, 0},
      {"1 %", 1, 0},
      {"1 . 5 %", 0, kTypeMismatch},
      {"1.%", 0, kTypeMismatch},
      {"1E2%", 0, kTypeMismatch},
      {"1E%", 0, kTypeMismatch},
      {"2147483647&", 2147483647, 0},
      {"-2147483648&", -2147483648.0, 0},
      {"2147483648&", 0, kTypeMismatch},
      {"-2147483649&", 0, kTypeMismatch},
      {"1.5&", 0, kTypeMismatch},
      {"922337203685477.5807@", 922337203685477.5807, 0},
      {"-922337203685477.5808@", -922337203685477.5808, 0},
      {"922337203685477.5808@", 0, kTypeMismatch},
      {"-922337203685477.5809@", 0, kTypeMismatch},
      {"9223372036854775807000@", 0, kTypeMismatch},
      {"1.2345@", 1.2345, 0},
      {"1.23450@", 0, kTypeMismatch},
      {"1E1@", 0, kTypeMismatch},
      // A mark with nothing before it reads as 0.
      {"%", 0, 0},
      {"@", 0, 0},
      {"  !", 0, 0},
      // A mark that does not directly follow the number (after blanks) has no rule.
      {"1x%", 1, 0},
      {"1.2.%", 1.2, 0},
  };
  for (const Row& row : rows) check(row);
}

TEST(TextToNumber, RadixForm) {
  const Row rows[] = {
      {"&", 0, 0},
      {"&H", 0, 0},
      {"&H-", 0, 0},
      {"&HG", 0, 0},
      {"&H 5", 0, 0},  // nothing is skipped inside the radix form
      {"  &H10", 16, 0},
      {"&17", 15, 0},
      {"&18", 1, 0},
      {"&O17", 15, 0},
      {"&o17", 15, 0},
      {"&h1f", 31, 0},
      {"&H7FFF", 32767, 0},
      {"&H8000", -32768, 0},
      {"&HFFFF", -1, 0},
      {"&HFFFF&", 65535, 0},
      {"&H10000", 65536, 0},
      {"&H80000000", -2147483648.0, 0},
      {"&HFFFFFFFF", -1, 0},
      {"&H-1", -1, 0},
      {"&H+10", 16, 0},
      {"&H-8000", -32768, 0},
      {"&H-FFFF", -65535, 0},
      {"&HFFFF%", -1, 0},
      {"&H10000%", 0, kTypeMismatch},
      {"&H-8000%", -32768, 0},
      {"&H-8001%", 0, kTypeMismatch},
      {"&H7FFFFFFF&", 2147483647, 0},
      {"&H80000000&", 0, kTypeMismatch},
      {"&H-80000000&", -2147483648.0, 0},
      {"&HFFFF!", -1, 0},
      {"&HFFFF@", -1, 0},
  };
  for (const Row& row : rows) check(row);
  // Digits past 32 bits may give any value, but must not fail or hang.
  EXPECT_EQ(read("&H" + std::string(200, 'F')).error, 0);
}

TEST(TextToNumber, OnlyTheFirst255CharactersAfterTheSkippedStartTakePart) {
  EXPECT_EQ(read(std::string(300, ' ') + "5").value, 5);
  EXPECT_EQ(read(std::string(254, '0') + "12").value, 1);
  EXPECT_EQ(read(std::string(254, '0') + "1%").value, 1);  // the mark lies beyond the limit
  EXPECT_EQ(read(std::string(252, '0') + "1.%").error, kTypeMismatch);
  EXPECT_EQ(read(std::string(253, '0') + "1.%").value, 1);
}

}  // namespace
}  // namespace morvanel
