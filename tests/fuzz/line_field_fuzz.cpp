// The conversion of a typed line into its one field, against a plain model of the rules: leading
// blanks skipped; a quoted field runs to the next quote (or the end) and only blanks may follow
// it; an unquoted field runs to the end without its trailing blanks, and a comma anywhere in it
// means more than one field.
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string_view>

#include "console/input_field.h"

namespace {

std::optional<std::string_view> model(std::string_view line) {
  std::size_t i = 0;
  while (i < line.size() && line[i] == ' ') ++i;
  std::string_view rest = line.substr(i);
  if (!rest.empty() && rest[0] == '"') {
    const std::size_t close = rest.find('"', 1);
    if (close == std::string_view::npos) return rest.substr(1);
    for (char c : rest.substr(close + 1)) {
      if (c != ' ') return std::nullopt;
    }
    return rest.substr(1, close - 1);
  }
  if (rest.find(',') != std::string_view::npos) return std::nullopt;
  while (!rest.empty() && rest.back() == ' ') rest.remove_suffix(1);
  return rest;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > 255) return 0;  // the edit line holds at most 255 bytes
  const std::string_view line(reinterpret_cast<const char*>(data), size);
  const std::optional<std::string_view> got = morvanel::line_field(line);
  const std::optional<std::string_view> want = model(line);
  if (got.has_value() != want.has_value()) std::abort();
  if (got && *got != *want) std::abort();
  return 0;
}
