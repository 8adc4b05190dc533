// The block filter through the real file layer, against a plain in-memory model of its steps:
// the two must give the same document for any input.
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "app/filter.h"
#include "app/filter_model.h"
#include "failures/byte_string.h"
#include "files/files.h"

namespace {

// A folder of its own, whose name is a valid 8.3 component, so that the typed names can be full
// paths and the current directory stays where the fuzzer expects it.
const std::string& folder() {
  static const std::string dir = [] {
    static char name[] = "/tmp/MVXXXXXX";
    if (mkdtemp(name) == nullptr) std::abort();
    std::atexit([] {
      unlink((std::string(name) + "/IN.TXT").c_str());
      unlink((std::string(name) + "/OUT.WS").c_str());
      rmdir(name);
    });
    return std::string(name);
  }();
  return dir;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace morvanel;
  const std::string in_path = folder() + "/IN.TXT";
  const std::string out_path = folder() + "/OUT.WS";
  const int fd = open(in_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0 || write(fd, data, size) != static_cast<ssize_t>(size)) std::abort();
  close(fd);

  const ByteString in_name(in_path);
  const ByteString out_name(out_path);
  open_binary(in_name, 1);
  open_output(out_name, 2);
  close_file(2);
  open_binary(out_name, 2);
  FilterState state;
  filter_bytes(state);
  close_file(1);
  close_file(2);

  std::string got;
  const int rd = open(out_path.c_str(), O_RDONLY | O_CLOEXEC);
  char block[65536];
  for (ssize_t n; (n = read(rd, block, sizeof block)) > 0;) got.append(block, n);
  close(rd);
  if (got != model_document(std::string_view(reinterpret_cast<const char*>(data), size))) {
    std::abort();
  }
  return 0;
}
