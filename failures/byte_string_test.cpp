/*
 * Pins down ByteString at its edges: the empty value against the zero byte, and the length limit,
 * where both building and joining must raise error 5.
 */
#include "failures/byte_string.h"

#include <gtest/gtest.h>

#include <string>

namespace morvanel {
namespace {

TEST(ByteString, EmptyDiffersFromZeroByte) {
  ByteString empty;
  ByteString zero = ByteString::of_byte(0x00);
  EXPECT_NE(empty, zero);
  EXPECT_TRUE(zero.is_byte(0x00));
  EXPECT_FALSE(empty.is_byte(0x00));
  EXPECT_EQ(zero.size(), 1u);
}

TEST(ByteString, JoinKeepsOrderAndLimit) {
  EXPECT_EQ(ByteString("ab") + ByteString("cd"), ByteString("abcd"));
  // 32,766 bytes and one more make exactly max_length, which is still allowed; the next byte must
  // raise.
  const std::string most(ByteString::max_length - 1, 'x');
  ByteString full = ByteString(most) + ByteString("y");
  EXPECT_EQ(full.size(), ByteString::max_length);
  try {
    (void)(full + ByteString("z"));
    FAIL() << "joining past the limit must raise";
  } catch (const ProgramEnd& e) {
    EXPECT_EQ(e.number, kIllegalFunctionCall);
  }
}

TEST(ByteString, TooLongTextRaises) {
  const std::string too_long(ByteString::max_length + 1, 'x');
  try {
    // At 32,768 bytes the length check fails before any copy is made.
    ByteString s{std::string_view(too_long)};
    FAIL() << "a text past the limit must raise";
  } catch (const ProgramEnd& e) {
    EXPECT_EQ(e.number, kIllegalFunctionCall);
  }
}

}  // namespace
}  // namespace morvanel
