// The terminal key decoder on any bytes a terminal could send: every key it gives is well formed,
// it never reads past what was sent, and the terminal's end always comes through as the hang-up.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>

#include "console/keys.h"
#include "failures/failures.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace morvanel;
  if (size > 4096) return 0;  // stays inside one pipe buffer
  int fds[2];
  if (pipe(fds) != 0) std::abort();
  if (size > 0 && write(fds[1], data, size) != static_cast<ssize_t>(size)) std::abort();
  close(fds[1]);  // the terminal goes away after the last byte
  TerminalKeySource keys(fds[0]);
  std::size_t count = 0;
  bool hung_up = false;
  try {
    for (;;) {
      const Key key = keys.read_key();
      if (++count > size) std::abort();  // each key takes at least one byte
      if (key.kind == KeyKind::function && (key.byte < 1 || key.byte > 12)) std::abort();
      if (key.kind > KeyKind::end_of_input) std::abort();
      // A typed character comes from UTF-8: never a printable ASCII byte, which is a byte key.
      if (key.kind == KeyKind::character && key.byte >= 0x20 && key.byte < 0x7F) std::abort();
      if (key.kind != KeyKind::byte && key.kind != KeyKind::function &&
          key.kind != KeyKind::character && key.byte != 0) {
        std::abort();
      }
    }
  } catch (const ProgramEnd& e) {
    hung_up = e.kind == EndKind::signal && e.signal == SIGHUP;
  }
  close(fds[0]);
  if (!hung_up) std::abort();
  return 0;
}
