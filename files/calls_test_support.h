// What the file layer's tests share on every host: the error number that a call raised, and the
// bytes of a file number read to its end.
#pragma once

#include <string>

#include "failures/failures.h"
#include "files/files.h"

namespace morvanel::testing_support {

// The error number that a call raised, or 0 when it raised none.
template <class Body>
int failure_of(Body body) {
  try {
    body();
  } catch (const ProgramEnd& e) {
    return e.number;
  }
  return 0;
}

// The bytes of file number n from where it stands to its end, read one at a time.
inline std::string read_all(int n) {
  std::string bytes;
  ByteString buffer(" ");
  while (!at_end(n)) {
    get_byte(n, buffer);
    bytes += static_cast<char>(buffer[0]);
  }
  return bytes;
}

}  // namespace morvanel::testing_support
