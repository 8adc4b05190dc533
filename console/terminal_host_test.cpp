// The terminal layer on a host that the test installs in place of the platform's own.
#include "console/terminal_host.h"

#include <gtest/gtest.h>

#include <string>

#include "console/console.h"
#include "console/terminal.h"

namespace morvanel {
namespace {

// A host without a terminal: no stream is one, no raw mode is taken, nothing is read. It keeps
// what the layer above hands it.
class ScriptedTerminalHost : public TerminalHost {
 public:
  // No real handle stands behind this number: the host only compares it, to tell the screen's
  // bytes from those of another stream.
  static constexpr HostStream kScreen = 7;
  int claims = 0;
  std::string written;

  void claim_standard_streams() override { ++claims; }
  HostStream standard_input() override { return kNoStream; }
  HostStream standard_output() override { return kScreen; }
  bool is_terminal(HostStream) override { return false; }
  HostStream open_controlling_terminal() override { return kNoStream; }
  bool same_terminal(HostStream, HostStream) override { return false; }
  std::unique_ptr<SavedModes> enter_raw_mode(HostStream) override { return nullptr; }
  // Nothing to restore here, since enter_raw_mode above never hands out any modes.
  void leave_raw_mode(HostStream, const SavedModes&) override {}
  void take_raw_mode_again(HostStream, const SavedModes&) override {}
  void write_all(HostStream stream, std::string_view bytes) override {
    // Appended, so a sequence or word split over several calls can still be found whole; bytes for
    // another stream are dropped.
    if (stream == kScreen) written += bytes;
  }
  Wait wait_for_bytes(HostStream, int) override { return Wait::gone; }
  // Readable here means that a read would not block: it returns at once with false, the end of
  // input.
  bool readable_now(HostStream) override { return true; }
  bool read_bytes(HostStream, std::string&) override { return false; }
  std::size_t bytes_waiting(HostStream) override { return 0; }
  void discard_type_ahead(HostStream) override {}
  std::optional<TerminalSize> size(HostStream) override { return std::nullopt; }
  void pause(int) override {}
};

TEST(TerminalHostTest, TheLayerAboveReachesTheHostInstalledInPlaceOfThePlatformsOwn) {
  ScriptedTerminalHost script;
  set_terminal_host(&script);
  EXPECT_EQ(&terminal_host(), &script);
  claim_standard_streams();
  EXPECT_EQ(script.claims, 1);
  {
    // The inner block destroys the display, the console and the raw mode while the script is still
    // installed.
    RawMode raw;
    EXPECT_FALSE(raw.enter(ScriptedTerminalHost::kScreen)) << "the host has no terminal";
    Console console(80, 25);
    // Rows come before columns here, the reverse of Console's order. No host is passed, so the
    // bytes reach the script only through the installed one.
    TerminalDisplay display(ScriptedTerminalHost::kScreen, 25, 80);
    console.attach_display(&display);
    console.clear_screen();
    console.print_text(ByteString("MORVANEL"));
    console.refresh();
  }
  EXPECT_NE(script.written.find("\x1b[H\x1b[2J"), std::string::npos) << script.written;
  EXPECT_NE(script.written.find("MORVANEL"), std::string::npos) << script.written;

  // The script is a local, so its pointer must not stay installed past the test. The EXPECT checks
  // above don't end the test when they fail, so this line is still reached.
  set_terminal_host(nullptr);
  EXPECT_EQ(&terminal_host(), &platform_terminal_host());
}

}  // namespace
}  // namespace morvanel
