// morvanel-trace ADDRESS [SOURCE_TREE]: the source lines whose call site gives the address of a
// failure report, in the source tree of the build that wrote the report (by default the tree this
// tool was built from). Exit status 0 when a line was found, 1 when none, 2 on a wrong call.
#include <cstdio>
#include <filesystem>

#include "failures/trace.h"

int main(int argc, char** argv) {
  using namespace morvanel;
  if (argc < 2 || argc > 3) {
    std::fprintf(stderr, "usage: morvanel-trace ADDRESS [SOURCE_TREE]   (ADDRESS as 1A2B:3C4D)\n");
    return 2;
  }
  const auto address = parse_address(argv[1]);
  if (!address) {
    std::fprintf(stderr, "morvanel-trace: %s is not an address like 1A2B:3C4D\n", argv[1]);
    return 2;
  }
  const std::filesystem::path root = argc == 3 ? argv[2] : MORVANEL_SOURCE_TREE;
  const auto sites = find_call_sites(*address, root);
  for (const CallSite& site : sites) {
    std::printf("%s:%u: %s\n", site.file.string().c_str(), site.line, site.text.c_str());
  }
  if (sites.empty()) {
    std::fprintf(stderr, "morvanel-trace: no line of %s gives %s\n", root.string().c_str(),
                 argv[1]);
  }
  return sites.empty() ? 1 : 0;
}
