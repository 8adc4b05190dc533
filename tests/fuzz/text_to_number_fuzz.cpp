// text_to_number on any text: it gives a finite value or raises Overflow or Type mismatch, and
// nothing else.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "app/text_to_number.h"
#include "failures/byte_string.h"
#include "failures/failures.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace morvanel;
  if (size > ByteString::max_length) return 0;
  const ByteString text(std::string_view(reinterpret_cast<const char*>(data), size));
  try {
    const double value = text_to_number(text);
    if (!std::isfinite(value)) std::abort();
    // Evaluated twice by the selection prompt: it must give the same value each time.
    const double again = text_to_number(text);
    if (!(value == again || (std::isnan(value) && std::isnan(again)))) std::abort();
  } catch (const ProgramEnd& e) {
    if (e.kind != EndKind::failure || (e.number != kOverflow && e.number != kTypeMismatch)) {
      std::abort();
    }
  }
  return 0;
}
