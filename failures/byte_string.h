// ByteString: the counted string of 0 to 32,767 bytes that every text of the program travels in.
// Bytes are code page 437; the empty value differs from the one-byte value 0x00.
//
// Making a value takes string memory. When there is none left, the making raises error 14 "Out
// of string space" at the place that makes it (the caller's line, passed as a Where), so the
// failure report names that call; a join written with + names the line of its right operand.
#pragma once

#include <cstddef>
#include <cstdint>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "failures/failures.h"

namespace morvanel {

class ByteString {
 public:
  static constexpr std::size_t max_length = 32767;

  ByteString() = default;
  // A text longer than max_length raises error 5 "Illegal function call"; no string memory left
  // raises 14.
  ByteString(std::string_view bytes, Where where = Where::current())
      : bytes_(stored(bytes, where)) {}
  ByteString(const char* bytes, Where where = Where::current())
      : ByteString(std::string_view(bytes), where) {}
  // One byte takes no string memory of its own.
  static ByteString of_byte(std::uint8_t b) {
    return ByteString(std::string(1, static_cast<char>(b)));
  }
  // The value of the bytes, or nothing when no string memory is left (or there are more than
  // max_length bytes): for the one caller that answers that itself (a keyboard field starts
  // again) instead of failing.
  static std::optional<ByteString> try_of(std::string_view bytes) noexcept {
    if (bytes.size() > max_length) return std::nullopt;
    try {
      return ByteString(std::string(bytes));
    } catch (const std::bad_alloc&) {
      return std::nullopt;
    }
  }

  std::size_t size() const { return bytes_.size(); }
  bool empty() const { return bytes_.empty(); }
  std::uint8_t operator[](std::size_t i) const { return static_cast<std::uint8_t>(bytes_[i]); }
  std::string_view view() const { return bytes_; }
  const std::string& str() const { return bytes_; }

  // True when the value is exactly the one byte b (an empty value equals no byte).
  bool is_byte(std::uint8_t b) const { return bytes_.size() == 1 && operator[](0) == b; }
  // Changes the first byte in place; the value must not be empty.
  void set_byte(std::uint8_t b) { bytes_[0] = static_cast<char>(b); }

  friend bool operator==(const ByteString&, const ByteString&) = default;

 private:
  explicit ByteString(std::string&& bytes) : bytes_(std::move(bytes)) {}
  static std::string stored(std::string_view bytes, Where where) {
    if (bytes.size() > max_length) raise_error(kIllegalFunctionCall, where);
    try {
      return std::string(bytes);
    } catch (const std::bad_alloc&) {
      raise_error(kOutOfStringSpace, where);
    }
  }
  std::string bytes_;

  friend ByteString join(const ByteString& left, const ByteString& right, Where where);
};

// Joins two values, left first, into a new one; past max_length raises error 5, no string memory
// left raises 14.
inline ByteString join(const ByteString& left, const ByteString& right,
                       Where where = Where::current()) {
  if (left.size() + right.size() > ByteString::max_length) raise_error(kIllegalFunctionCall, where);
  std::string both;
  try {
    both.reserve(left.size() + right.size());
  } catch (const std::bad_alloc&) {
    raise_error(kOutOfStringSpace, where);
  }
  both.append(left.bytes_).append(right.bytes_);
  return ByteString(std::move(both));
}

// The right operand of +, with the place where the join is written: the conversion to it takes
// the caller's line, as a defaulted argument does.
struct JoinOperand {
  JoinOperand(const ByteString& operand, Where at = Where::current()) : value(operand), where(at) {}
  const ByteString& value;
  Where where;
};

inline ByteString operator+(const ByteString& left, JoinOperand right) {
  return join(left, right.value, right.where);
}

}  // namespace morvanel
