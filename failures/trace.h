// From the address of a failure report back to the call that failed.
//
// A report's address is address_of the utility's call site: a hash of the source file's base name
// and the line. Hashing every line of every source file of a build's tree finds the lines that
// give the address; one of them (nearly always the only one) is the call.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace morvanel {

struct CallSite {
  std::filesystem::path file;  // relative to the tree's root
  unsigned line = 0;
  std::string text;  // the source line
};

// The address of a report, "1A2B:3C4D" (either case); none when the text is not one.
std::optional<std::uint32_t> parse_address(std::string_view text);

// Every line of the .cpp and .h files under root (build folders and hidden folders skipped) whose
// call site has this address, sorted by file and line.
std::vector<CallSite> find_call_sites(std::uint32_t address, const std::filesystem::path& root);

}  // namespace morvanel
