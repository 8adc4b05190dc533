// copy_floor: the floor under a conversion's time. It copies a file with exactly the program's
// I/O and does no work on the bytes: the conversion's sequence (convert_file: open the input,
// empty and reopen the output, close both) through the real file layer, and, in place of the
// filter, the same loop that filter_bytes runs with the kernel taken out. Each block of the input
// is read (256 KiB preads) straight into the output's write buffer, behind the two bytes it keeps
// back, and committed as it is; the file layer hands the host whole blocks on block boundaries,
// reserves disk space ahead without changing the length, and cuts the reserve off at the close.
// One thread. What the program spends above this is the filter and its bookkeeping.
//
//   copy_floor IN OUT
//
// IN and OUT are names as the program takes them (8.3 names, relative to the working folder).
// Exit status 0 after the copy, 1 with a message when a file operation fails.
#include <cstddef>
#include <cstdio>
#include <span>

#include "app/filter.h"
#include "failures/byte_string.h"
#include "failures/failures.h"
#include "files/files.h"

namespace {

using namespace morvanel;

constexpr int kInput = 1;
constexpr int kOutput = 2;

// filter_bytes's in-place loop, with the room asked for as it asks and no kernel call: every
// byte read is committed as it is.
void copy_bytes(FilterState&) {
  for (;;) {
    std::size_t back = 2;
    std::span<char> room = write_room_with_back(kOutput, back, kFilterRoom);
    if (room.empty()) {
      back = 0;
      room = write_room(kOutput);
    }
    const std::size_t n = read_into(kInput, room.subspan(back));
    if (n == 0) return;
    commit(kOutput, n);
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: copy_floor IN OUT\n");
    return 2;
  }
  try {
    if (!convert_file(ByteString(argv[1]), ByteString(argv[2]), copy_bytes)) {
      std::fprintf(stderr, "copy_floor: %s cannot be opened\n", argv[1]);
      return 1;
    }
  } catch (const ProgramEnd& end) {
    std::fprintf(stderr, "copy_floor: failure %d (host error %d)\n", end.number, end.host_error);
    return 1;
  }
  return 0;
}
