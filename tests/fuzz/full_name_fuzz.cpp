// The full-name rules on any typed name: they give a full name or one of their own failures, and
// a full name of a disk file from the root, read again as typed, gives itself; each typed
// component meets its own host spelling and that of its full name, in either case.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "failures/byte_string.h"
#include "failures/cp437.h"
#include "failures/failures.h"
#include "files/names.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace morvanel;
  if (size > 1024) return 0;
  const ByteString typed(std::string_view(reinterpret_cast<const char*>(data), size));
  FullName full;
  try {
    full = make_full_name(typed);
  } catch (const ProgramEnd& e) {
    const int n = e.number;
    if (e.kind != EndKind::failure || (n != kBadFileNameOrNumber && n != kBadFileName &&
                                       n != kDeviceUnavailable && n != kPathNotFound)) {
      std::abort();
    }
    return 0;
  }
  if (full.device != Device::none) {
    if (full.text.size() != 5 || full.text[4] != ':') std::abort();
    return 0;
  }
  if (full.text.rfind("C:\\", 0) != 0) std::abort();
  for (unsigned char c : full.text) {
    if (c >= 'a' && c <= 'z') std::abort();  // full names are upper case
  }
  if (full.typed_from > full.components.size()) std::abort();
  for (std::size_t i = full.typed_from; i < full.components.size(); ++i) {
    const std::string& component = full.components[i];
    std::string upper = component;
    for (char& c : upper) c = (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
    if (!same_in_either_case(component, cp437_text_to_utf8(component)) ||
        !same_in_either_case(component, cp437_text_to_utf8(upper)) ||
        !same_in_either_case(upper, cp437_text_to_utf8(component))) {
      std::abort();
    }
  }
  // Read again as typed, a full name goes through the rules unchanged; the current directory's
  // own folders need not follow them, so only names from the root are read again.
  if (full.typed_from == 0 && full.text.size() <= 128) {
    FullName again;
    try {
      again = make_full_name(ByteString(full.text));
    } catch (const ProgramEnd&) {
      return 0;  // a folder name such as "C:\" itself, or a name that ends in a folder
    }
    if (again.text != full.text) std::abort();
  }
  return 0;
}
