/*
 * Parses a written address into 32 bits, then searches a source tree for it by trial. The walk
 * prunes folders, keeps files by extension and gives each line's base name and number to
 * address_of. Since different lines can share a hash, every match is collected and sorted.
 */
#include "failures/trace.h"

#include <algorithm>
#include <fstream>
#include <system_error>

#include "failures/failures.h"

namespace morvanel {
namespace {

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool is_source(const std::filesystem::path& path) {
  // The match is exact, so .hpp, .cc and .CPP files are not searched.
  const auto extension = path.extension();
  return extension == ".cpp" || extension == ".h";
}

// Folders that hold no source of the build: its outputs and version control.
bool is_skipped_folder(const std::filesystem::path& path) {
  // A prefix is enough: build-debug is skipped like build.
  const std::string name = path.filename().string();
  return name.starts_with(".") || name.starts_with("build");
}

}  // namespace

std::optional<std::uint32_t> parse_address(std::string_view text) {
  // The length is tested first, so text[4] is never read past the end of a shorter text.
  if (text.size() != 9 || text[4] != ':') return std::nullopt;
  std::uint32_t value = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (i == 4) continue;
    const int digit = hex_digit(text[i]);
    if (digit < 0) return std::nullopt;
    value = value << 4 | static_cast<std::uint32_t>(digit);
  }
  return value;
}

std::vector<CallSite> find_call_sites(std::uint32_t address, const std::filesystem::path& root) {
  namespace fs = std::filesystem;
  std::vector<CallSite> found;
  std::error_code error;
  fs::recursive_directory_iterator it(root, fs::directory_options::skip_permission_denied, error);
  // An error in opening root or in stepping ends the walk, so a root that cannot be opened gives
  // an empty list.
  for (; !error && it != fs::recursive_directory_iterator(); it.increment(error)) {
    const fs::path& path = it->path();
    if (it->is_directory(error)) {
      // Must run before the increment, which would otherwise descend. The root itself is never
      // tested, so a root named build is still searched.
      if (is_skipped_folder(path)) it.disable_recursion_pending();
      continue;
    }
    if (!is_source(path)) continue;
    // The compiler names the file by its whole path; the address takes only the base name.
    const std::string base = path.filename().string();
    std::ifstream in(path);
    std::string text;
    for (unsigned line = 1; std::getline(in, text); ++line) {
      if (address_of(Where::current(base.c_str(), line)) == address) {
        found.push_back({path.lexically_relative(root), line, text});
      }
    }
  }
  std::sort(found.begin(), found.end(), [](const CallSite& a, const CallSite& b) {
    return a.file != b.file ? a.file < b.file : a.line < b.line;
  });
  return found;
}

}  // namespace morvanel
