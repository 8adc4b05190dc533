// The Windows console's sequence path, the one a Windows 10 or 11 console takes: the console in
// virtual-terminal mode with UTF-8 output, the display's bytes handed to it as they are, and the
// console's own modes given back at the end.
//
// The host here is the Windows host built without the question whether the console carries the
// sequences out (console_vt_unprobed, unprobed_terminal_host), so it takes this path under Wine
// too. Wine's console takes the virtual-terminal flag but keeps what it is sent as text in its
// cells, where a Windows console carries the sequences out: read back from the cells, the text is
// exactly what the path handed over, which is what these tests compare with. What the sequences
// draw is tested on a terminal emulator, with the same display, by the POSIX build's end-to-end
// tests.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "console/console.h"
#include "console/terminal.h"
#include "console/terminal_host.h"

namespace morvanel {

// The host of console/terminal_host_windows.cpp as console_vt_unprobed builds it.
TerminalHost& unprobed_terminal_host();

namespace {

HostStream stream_of(HANDLE handle) { return reinterpret_cast<HostStream>(handle); }

std::wstring utf16_of(std::string_view utf8) {
  std::wstring wide(utf8.size(), L'\0');
  const int length =
      MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), static_cast<int>(utf8.size()),
                          wide.data(), static_cast<int>(wide.size()));
  wide.resize(length > 0 ? static_cast<std::size_t>(length) : 0);
  return wide;
}

// The host's terminal, with every byte written to it kept.
class RecordingHost : public TerminalHost {
 public:
  explicit RecordingHost(TerminalHost& host) : host_(host) {}
  std::string written;

  void write_all(HostStream stream, std::string_view bytes) override {
    written += bytes;
    host_.write_all(stream, bytes);
  }
  void claim_standard_streams() override { host_.claim_standard_streams(); }
  HostStream standard_input() override { return host_.standard_input(); }
  HostStream standard_output() override { return host_.standard_output(); }
  bool is_terminal(HostStream stream) override { return host_.is_terminal(stream); }
  HostStream open_controlling_terminal() override { return host_.open_controlling_terminal(); }
  bool same_terminal(HostStream a, HostStream b) override { return host_.same_terminal(a, b); }
  std::unique_ptr<SavedModes> enter_raw_mode(HostStream terminal) override {
    return host_.enter_raw_mode(terminal);
  }
  void leave_raw_mode(HostStream terminal, const SavedModes& modes) override {
    host_.leave_raw_mode(terminal, modes);
  }
  void take_raw_mode_again(HostStream terminal, const SavedModes& modes) override {
    host_.take_raw_mode_again(terminal, modes);
  }
  Wait wait_for_bytes(HostStream stream, int timeout_ms) override {
    return host_.wait_for_bytes(stream, timeout_ms);
  }
  bool readable_now(HostStream stream) override { return host_.readable_now(stream); }
  bool read_bytes(HostStream stream, std::string& into) override {
    return host_.read_bytes(stream, into);
  }
  std::size_t bytes_waiting(HostStream stream) override { return host_.bytes_waiting(stream); }
  void discard_type_ahead(HostStream stream) override { host_.discard_type_ahead(stream); }
  std::optional<TerminalSize> size(HostStream terminal) override { return host_.size(terminal); }
  void pause(int milliseconds) override { host_.pause(milliseconds); }

 private:
  TerminalHost& host_;
};

// A screen buffer of the process's console of its own, not shown, so that nothing else writes
// into it (the test's own output goes to the console's first buffer), with rows enough for a
// whole frame written as text; the console's output code page set to 437 for the test, so that
// the change to UTF-8 and back can be seen.
class SequencePathTest : public ::testing::Test {
 protected:
  void SetUp() override {
    code_page_ = GetConsoleOutputCP();
    ASSERT_TRUE(SetConsoleOutputCP(437));
    buffer_ =
        CreateConsoleScreenBuffer(GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                  nullptr, CONSOLE_TEXTMODE_BUFFER, nullptr);
    ASSERT_NE(buffer_, INVALID_HANDLE_VALUE) << "no console: " << GetLastError();
    ASSERT_TRUE(SetConsoleScreenBufferSize(buffer_, COORD{80, 200}));
    ASSERT_TRUE(SetConsoleCursorPosition(buffer_, COORD{0, 0}));
  }
  void TearDown() override {
    if (buffer_ != INVALID_HANDLE_VALUE) CloseHandle(buffer_);
    SetConsoleOutputCP(code_page_);
  }

  DWORD mode() const {
    DWORD mode = 0;
    GetConsoleMode(buffer_, &mode);
    return mode;
  }
  DWORD cursor_size() const {
    CONSOLE_CURSOR_INFO cursor{};
    GetConsoleCursorInfo(buffer_, &cursor);
    return cursor.dwSize;
  }
  // The first `count` cells of the buffer, row after row.
  std::wstring cells(std::size_t count) const {
    std::wstring text(count, L'\0');
    DWORD read = 0;
    ReadConsoleOutputCharacterW(buffer_, text.data(), static_cast<DWORD>(count), COORD{0, 0},
                                &read);
    text.resize(read);
    return text;
  }

  static constexpr DWORD kSequenceModes = ENABLE_PROCESSED_OUTPUT | ENABLE_WRAP_AT_EOL_OUTPUT |
                                          ENABLE_VIRTUAL_TERMINAL_PROCESSING |
                                          DISABLE_NEWLINE_AUTO_RETURN;

  UINT code_page_ = 0;
  HANDLE buffer_ = INVALID_HANDLE_VALUE;
};

TEST_F(SequencePathTest, ModesAreTakenAndGivenBackAsTheConsoleReportsThem) {
  ASSERT_TRUE(SetConsoleMode(buffer_, ENABLE_PROCESSED_OUTPUT));
  CONSOLE_CURSOR_INFO own{50, TRUE};
  ASSERT_TRUE(SetConsoleCursorInfo(buffer_, &own));
  TerminalHost& host = unprobed_terminal_host();
  const auto saved = host.enter_raw_mode(stream_of(buffer_));
  ASSERT_NE(saved, nullptr);
  EXPECT_EQ(mode() & kSequenceModes, kSequenceModes) << std::hex << mode();
  EXPECT_EQ(GetConsoleOutputCP(), static_cast<UINT>(CP_UTF8));

  // The shell's modes meanwhile (after a stop), then raw mode again.
  ASSERT_TRUE(SetConsoleMode(buffer_, ENABLE_PROCESSED_OUTPUT));
  ASSERT_TRUE(SetConsoleOutputCP(437));
  host.take_raw_mode_again(stream_of(buffer_), *saved);
  EXPECT_EQ(mode() & kSequenceModes, kSequenceModes) << std::hex << mode();
  EXPECT_EQ(GetConsoleOutputCP(), static_cast<UINT>(CP_UTF8));

  // The cursor's shape is the display's while the program runs.
  CONSOLE_CURSOR_INFO block{100, TRUE};
  ASSERT_TRUE(SetConsoleCursorInfo(buffer_, &block));
  host.leave_raw_mode(stream_of(buffer_), *saved);
  EXPECT_EQ(mode(), static_cast<DWORD>(ENABLE_PROCESSED_OUTPUT)) << std::hex << mode();
  EXPECT_EQ(GetConsoleOutputCP(), 437u);
  EXPECT_EQ(cursor_size(), 50u);
}

// A screen as the program draws it: the cleared screen, box glyphs and text on rows of their own,
// the cursor placed, shown and hidden, its two shapes; then the end, which gives the cursor and
// its shape back. Every byte the display sent is in the console's cells, in order, as UTF-16.
TEST_F(SequencePathTest, TheDisplaysBytesReachTheConsoleWhole) {
  RecordingHost recording(unprobed_terminal_host());
  const auto saved = recording.enter_raw_mode(stream_of(buffer_));
  ASSERT_NE(saved, nullptr);
  {
    Console console(80, 25);
    TerminalDisplay display(stream_of(buffer_), 25, 80, recording);
    console.attach_display(&display);
    console.set_text_mode();
    console.clear_screen();
    console.print_line(ByteString("         \xC9\xCD\xCD\xCD\xBB"));
    console.print_line(ByteString("         \xBA MORVANEL \xB0\xB1\xB2 \x7F \x82\xE1\x9B \xBA"));
    console.move_cursor(24, 1);
    console.print_text(ByteString("Enter Your Selection Number (0 or 1 Only ) "));
    console.show_cursor(CursorShape::underline);
    console.show_cursor(CursorShape::half_block);
    console.hide_cursor();
    display.release(console);
  }
  recording.leave_raw_mode(stream_of(buffer_), *saved);

  const std::wstring sent = utf16_of(recording.written);
  ASSERT_FALSE(sent.empty()) << "the display sent nothing";
  ASSERT_NE(sent.find(L"\x1b[24;1H"), std::wstring::npos) << "no cursor placement was sent";
  ASSERT_NE(sent.find(L"\u2554\u2550\u2550\u2550\u2557"), std::wstring::npos);
  ASSERT_LT(sent.size(), 80u * 200u) << "the frame does not fit the buffer";
  EXPECT_EQ(cells(sent.size()), sent);
}

}  // namespace
}  // namespace morvanel
