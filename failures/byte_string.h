// ByteString: the counted string of 0 to 32,767 bytes that every text of the program travels in.
// Bytes are code page 437; the empty value differs from the one-byte value 0x00.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "failures/failures.h"

namespace morvanel {

class ByteString {
 public:
  static constexpr std::size_t max_length = 32767;

  ByteString() = default;
  // A text longer than max_length raises error 5 "Illegal function call".
  ByteString(std::string_view bytes, Where where = Where::current()) : bytes_(bytes) {
    if (bytes_.size() > max_length) raise_error(kIllegalFunctionCall, where);
  }
  ByteString(const char* bytes, Where where = Where::current())
      : ByteString(std::string_view(bytes), where) {}
  static ByteString of_byte(std::uint8_t b) {
    return ByteString(std::string(1, static_cast<char>(b)));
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
  std::string bytes_;

  friend ByteString join(const ByteString& left, const ByteString& right, Where where);
};

// Joins two values, left first, into a new one; past max_length raises error 5.
inline ByteString join(const ByteString& left, const ByteString& right,
                       Where where = Where::current()) {
  if (left.size() + right.size() > ByteString::max_length) raise_error(kIllegalFunctionCall, where);
  std::string both;
  both.reserve(left.size() + right.size());
  both.append(left.bytes_).append(right.bytes_);
  return ByteString(std::move(both));
}

inline ByteString operator+(const ByteString& left, const ByteString& right) {
  return join(left, right);
}

}  // namespace morvanel
