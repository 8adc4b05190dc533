// The terminal of a Windows host: the console's handles, its modes, its input records.
//
// The display is the console in virtual-terminal mode (ENABLE_VIRTUAL_TERMINAL_PROCESSING), which
// takes the same sequences as a terminal on a POSIX host, the text in UTF-8 (the output code page
// is CP_UTF8 for the run; the text is handed over as UTF-16 all the same, so that no code page can
// change it). A console without that mode gets the same sequences carried out with its own cell
// calls: the few that the display sends (console/terminal.h) are all there are to carry out.
//
// Keys come from the console's input records, with processed input on, so that Ctrl+C typed is
// the console's control event on every host, which wakes the wait for keys through the signal
// host's event; a console that gives it as a key all the same has it read as one. A change of the
// window's size comes among the records. Redirected streams
// are told apart by their handle's type, pipes read as they fill.
#include <windows.h>

#include <algorithm>
#include <array>
#include <string>

#include "console/terminal_host.h"
#include "failures/failures.h"
#include "failures/signals.h"

namespace morvanel {
namespace {

HANDLE handle_of(HostStream stream) { return reinterpret_cast<HANDLE>(stream); }
HostStream stream_of(HANDLE handle) { return reinterpret_cast<HostStream>(handle); }

// The event that the signal host sets each time it notes a signal, so that a wait for keys wakes
// for one. A manual-reset event: the wait that wakes resets it before it checks the signals.
HANDLE signal_wake_event() { return reinterpret_cast<HANDLE>(signal_host().wake_event()); }

bool is_console(HANDLE h) {
  DWORD mode = 0;
  return GetFileType(h) == FILE_TYPE_CHAR && GetConsoleMode(h, &mode) != 0;
}

bool is_console_input(HANDLE h) {
  DWORD events = 0;
  return is_console(h) && GetNumberOfConsoleInputEvents(h, &events) != 0;
}

// Writes UTF-8 text to a console as UTF-16, converted piece by piece in a buffer of its own, so
// that writing takes no memory and cannot fail for want of it. False when the console takes no
// more.
bool write_console_text(HANDLE out, std::string_view utf8) {
  std::array<wchar_t, 1024> wide;
  while (!utf8.empty()) {
    // At most one UTF-16 unit for each byte; a piece ends between two characters.
    std::size_t take = std::min(utf8.size(), wide.size());
    while (take > 0 && take < utf8.size() &&
           (static_cast<unsigned char>(utf8[take]) & 0xC0) == 0x80) {
      --take;
    }
    if (take == 0) take = std::min(utf8.size(), wide.size());
    const int units = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(take),
                                          wide.data(), static_cast<int>(wide.size()));
    utf8.remove_prefix(take);
    for (int done = 0; done < units;) {
      DWORD written = 0;
      if (!WriteConsoleW(out, wide.data() + done, static_cast<DWORD>(units - done), &written,
                         nullptr) ||
          written == 0) {
        return false;
      }
      done += static_cast<int>(written);
    }
  }
  return true;
}

struct WindowsModes : TerminalHost::SavedModes {
  bool input = false;
  DWORD saved = 0;
  DWORD raw = 0;
  UINT output_code_page = 0;
  CONSOLE_CURSOR_INFO cursor{};
  bool cells = false;  // no virtual-terminal mode: the cell calls draw
};

// The display's sequences carried out with the console's cell calls, on the console's window.
class CellWriter {
 public:
  void write(HANDLE out, std::string_view bytes) {
    std::size_t i = 0;
    while (i < bytes.size()) {
      const char c = bytes[i];
      if (c == '\x1b') {
        i = sequence(out, bytes, i + 1);
      } else if (c == '\a') {
        DWORD written = 0;  // processed output rings the console's bell
        WriteConsoleW(out, L"\a", 1, &written, nullptr);
        ++i;
      } else if (c == '\r' || c == '\n') {
        move(out, c == '\r' ? 0 : 1, c == '\r');
        ++i;
      } else {
        std::size_t end = i;
        while (end < bytes.size() && bytes[end] != '\x1b' && bytes[end] != '\a' &&
               bytes[end] != '\r' && bytes[end] != '\n') {
          ++end;
        }
        write_console_text(out, bytes.substr(i, end - i));
        i = end;
      }
    }
  }

 private:
  static SMALL_RECT window(HANDLE out) {
    CONSOLE_SCREEN_BUFFER_INFO info{};
    GetConsoleScreenBufferInfo(out, &info);
    return info.srWindow;
  }

  // CR: the start of the row; LF: the row below.
  static void move(HANDLE out, int down, bool to_start) {
    CONSOLE_SCREEN_BUFFER_INFO info{};
    if (!GetConsoleScreenBufferInfo(out, &info)) return;
    COORD at = info.dwCursorPosition;
    if (to_start) at.X = info.srWindow.Left;
    at.Y = static_cast<SHORT>(std::min<int>(at.Y + down, info.dwSize.Y - 1));
    SetConsoleCursorPosition(out, at);
  }

  // One sequence after ESC; returns the index after it.
  std::size_t sequence(HANDLE out, std::string_view bytes, std::size_t i) {
    if (i >= bytes.size() || bytes[i] != '[') return i;
    ++i;
    std::string parameters;
    while (i < bytes.size() && bytes[i] >= 0x20 && bytes[i] <= 0x3F) parameters += bytes[i++];
    if (i >= bytes.size()) return i;
    const char final_byte = bytes[i++];
    const SMALL_RECT w = window(out);
    switch (final_byte) {
      case 'H': {  // the cursor to row;column
        int row = 1;
        int column = 1;
        if (const std::size_t semi = parameters.find(';'); semi != std::string::npos) {
          row = std::max(1, std::atoi(parameters.substr(0, semi).c_str()));
          column = std::max(1, std::atoi(parameters.substr(semi + 1).c_str()));
        } else if (!parameters.empty()) {
          row = std::max(1, std::atoi(parameters.c_str()));
        }
        SetConsoleCursorPosition(out, COORD{static_cast<SHORT>(w.Left + column - 1),
                                            static_cast<SHORT>(w.Top + row - 1)});
        break;
      }
      case 'J': {  // the whole window blanked, in attribute 7
        const int width = w.Right - w.Left + 1;
        DWORD done = 0;
        for (SHORT row = w.Top; row <= w.Bottom; ++row) {
          const COORD from{w.Left, row};
          FillConsoleOutputCharacterW(out, L' ', static_cast<DWORD>(width), from, &done);
          FillConsoleOutputAttribute(out, 7, static_cast<DWORD>(width), from, &done);
        }
        break;
      }
      case 'm':  // the one attribute
        SetConsoleTextAttribute(out, 7);
        break;
      case 'h':
      case 'l':
        if (parameters == "?25") {
          CONSOLE_CURSOR_INFO cursor{};
          GetConsoleCursorInfo(out, &cursor);
          cursor.bVisible = final_byte == 'h';
          SetConsoleCursorInfo(out, &cursor);
        }
        break;
      case 'q': {  // the cursor's shape: underline, block, or the console's own
        CONSOLE_CURSOR_INFO cursor{};
        GetConsoleCursorInfo(out, &cursor);
        if (!own_size_) own_size_ = cursor.dwSize;
        cursor.dwSize = parameters.starts_with('3') ? 25 : parameters.starts_with('1') ? 100
                                                                                       : own_size_;
        SetConsoleCursorInfo(out, &cursor);
        break;
      }
      default:
        break;
    }
    return i;
  }

  DWORD own_size_ = 0;
};

// Whether the console is asked if it carries out the sequences (below). The tests of the sequence
// path build this file without the question (console_vt_unprobed), so that the path runs in
// Wine's console too, which takes the flag and keeps the sequences as text.
#ifdef MORVANEL_CONSOLE_VT_UNPROBED
constexpr bool kProbeSequences = false;
#else
constexpr bool kProbeSequences = true;
#endif

// Whether the console carries out the sequences it is sent. A console may take the
// virtual-terminal flag and still show a sequence as text (Wine's does): a cursor placement is
// sent at the window's corner, and where the cursor went tells. What a console that shows it as
// text shows is blanked again, before the program clears the screen.
bool carries_out_sequences(HANDLE out) {
  CONSOLE_SCREEN_BUFFER_INFO info{};
  if (!GetConsoleScreenBufferInfo(out, &info)) return false;
  const COORD corner{info.srWindow.Left, info.srWindow.Top};
  if (!SetConsoleCursorPosition(out, corner)) return false;
  constexpr std::wstring_view kProbe = L"\x1b[2;3H";
  DWORD written = 0;
  WriteConsoleW(out, kProbe.data(), static_cast<DWORD>(kProbe.size()), &written, nullptr);
  CONSOLE_SCREEN_BUFFER_INFO after{};
  const bool read = GetConsoleScreenBufferInfo(out, &after) != 0;
  const bool carried_out = read && after.dwCursorPosition.X == corner.X + 2 &&
                           after.dwCursorPosition.Y == corner.Y + 1;
  if (!carried_out) {
    DWORD done = 0;
    FillConsoleOutputCharacterW(out, L' ', static_cast<DWORD>(kProbe.size()), corner, &done);
  }
  SetConsoleCursorPosition(out, info.dwCursorPosition);
  return carried_out;
}

class WindowsTerminalHost final : public TerminalHost {
 public:
  void claim_standard_streams() override {
    for (const DWORD which : {STD_INPUT_HANDLE, STD_OUTPUT_HANDLE, STD_ERROR_HANDLE}) {
      const HANDLE h = GetStdHandle(which);
      if (h != nullptr && h != INVALID_HANDLE_VALUE) continue;
      const HANDLE null_device =
          CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                      nullptr, OPEN_EXISTING, 0, nullptr);
      if (null_device != INVALID_HANDLE_VALUE) SetStdHandle(which, null_device);
    }
  }

  HostStream standard_input() override { return stream_of(GetStdHandle(STD_INPUT_HANDLE)); }
  HostStream standard_output() override { return stream_of(GetStdHandle(STD_OUTPUT_HANDLE)); }

  bool is_terminal(HostStream stream) override { return is_console(handle_of(stream)); }

  HostStream open_controlling_terminal() override {
    const HANDLE h = CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0,
                                 nullptr);
    return h == INVALID_HANDLE_VALUE ? kNoStream : stream_of(h);
  }

  // The console's input and its screen are two objects with modes of their own.
  bool same_terminal(HostStream a, HostStream b) override { return a == b; }

  // The program alone on its console: one process in the console's list, this one. A Command
  // Prompt, PowerShell or the shell of Windows Terminal is a second one. A console made without a
  // window (CREATE_NO_WINDOW) is the program's alone too, but nobody sees it or can press a key.
  bool console_of_its_own(HostStream input, HostStream output) override {
    if (!is_console_input(handle_of(input)) || !is_console(handle_of(output)) ||
        is_console_input(handle_of(output))) {
      return false;
    }
    std::array<DWORD, 2> processes{};
    return GetConsoleProcessList(processes.data(), static_cast<DWORD>(processes.size())) == 1 &&
           GetConsoleWindow() != nullptr;
  }

  std::unique_ptr<SavedModes> enter_raw_mode(HostStream terminal) override {
    const HANDLE h = handle_of(terminal);
    DWORD mode = 0;
    if (!is_console(h) || !GetConsoleMode(h, &mode)) return nullptr;
    auto modes = std::make_unique<WindowsModes>();
    modes->saved = mode;
    if (is_console_input(h)) {
      modes->input = true;
      // No line input, no echo; the window's new sizes reported; the insert and quick-edit
      // choices of the user kept. Processed input stays on, so that Ctrl+C is the console's
      // control event on every console host, which the field that waits takes as the break key
      // at once: with it off, consoles differ (Windows gives a key record; Wine 10 takes the
      // first Ctrl+C from its terminal and delivers no event for it until the next). A console
      // that gives it as a key all the same is read as the key table says.
      modes->raw = (mode & (ENABLE_INSERT_MODE | ENABLE_QUICK_EDIT_MODE)) | ENABLE_EXTENDED_FLAGS |
                   ENABLE_WINDOW_INPUT | ENABLE_PROCESSED_INPUT;
      if (!SetConsoleMode(h, modes->raw)) return nullptr;
      return modes;
    }
    modes->output_code_page = GetConsoleOutputCP();
    GetConsoleCursorInfo(h, &modes->cursor);
    modes->raw = mode | ENABLE_PROCESSED_OUTPUT | ENABLE_WRAP_AT_EOL_OUTPUT |
                 ENABLE_VIRTUAL_TERMINAL_PROCESSING | DISABLE_NEWLINE_AUTO_RETURN;
    if (!SetConsoleMode(h, modes->raw) || (kProbeSequences && !carries_out_sequences(h))) {
      // The cell calls place every run of cells themselves: no wrap at the window's last column,
      // which on its last row would scroll the window.
      modes->raw = (mode | ENABLE_PROCESSED_OUTPUT) & ~static_cast<DWORD>(ENABLE_WRAP_AT_EOL_OUTPUT);
      modes->cells = true;
      if (!SetConsoleMode(h, modes->raw)) modes->raw = mode;
    }
    SetConsoleOutputCP(CP_UTF8);
    if (modes->cells) cell_display_ = terminal;
    return modes;
  }

  void leave_raw_mode(HostStream terminal, const SavedModes& saved) override {
    const auto& modes = static_cast<const WindowsModes&>(saved);
    const HANDLE h = handle_of(terminal);
    SetConsoleMode(h, modes.saved);
    if (!modes.input) {
      if (modes.output_code_page != 0) SetConsoleOutputCP(modes.output_code_page);
      if (modes.cursor.dwSize != 0) SetConsoleCursorInfo(h, &modes.cursor);
    }
  }

  void take_raw_mode_again(HostStream terminal, const SavedModes& saved) override {
    const auto& modes = static_cast<const WindowsModes&>(saved);
    SetConsoleMode(handle_of(terminal), modes.raw);
    if (!modes.input) SetConsoleOutputCP(CP_UTF8);
  }

  void write_all(HostStream stream, std::string_view bytes) override {
    const HANDLE h = handle_of(stream);
    if (stream == cell_display_) {
      cells_.write(h, bytes);
      return;
    }
    if (is_console(h)) {
      write_console_text(h, bytes);
      return;
    }
    const char* data = bytes.data();
    std::size_t size = bytes.size();
    while (size > 0) {
      DWORD written = 0;
      const DWORD part = static_cast<DWORD>(std::min<std::size_t>(size, 1u << 30));
      if (!WriteFile(h, data, part, &written, nullptr) || written == 0) return;
      data += written;
      size -= written;
    }
  }

  Wait wait_for_bytes(HostStream stream, int timeout_ms) override {
    const HANDLE h = handle_of(stream);
    const ULONGLONG start = GetTickCount64();
    for (;;) {
      ResetEvent(signal_wake_event());
      check_signals();
      if (readable_now(stream)) return Wait::bytes;
      DWORD wait = 10;  // a pipe has no handle to wait on: looked at again after a while
      if (timeout_ms >= 0) {
        const ULONGLONG spent = GetTickCount64() - start;
        if (spent >= static_cast<ULONGLONG>(timeout_ms)) return Wait::timed_out;
        wait = static_cast<DWORD>(std::min<ULONGLONG>(wait, timeout_ms - spent));
      }
      if (is_console_input(h)) {
        const HANDLE both[2] = {h, signal_wake_event()};
        if (WaitForMultipleObjects(2, both, FALSE, timeout_ms < 0 ? INFINITE : wait) ==
            WAIT_FAILED) {
          return Wait::gone;
        }
      } else {
        WaitForSingleObject(signal_wake_event(), wait);
      }
    }
  }

  bool readable_now(HostStream stream) override {
    const HANDLE h = handle_of(stream);
    switch (GetFileType(h)) {
      case FILE_TYPE_PIPE: {
        DWORD available = 0;
        if (!PeekNamedPipe(h, nullptr, 0, nullptr, &available, nullptr)) return true;  // ended
        return available > 0;
      }
      case FILE_TYPE_CHAR: {
        DWORD events = 0;
        if (GetNumberOfConsoleInputEvents(h, &events)) return events > 0;
        return true;  // the null device: its end is there at once
      }
      default:
        return true;
    }
  }

  bool read_bytes(HostStream stream, std::string& into) override {
    const HANDLE h = handle_of(stream);
    if (GetFileType(h) == FILE_TYPE_PIPE && wait_for_bytes(stream, -1) == Wait::gone) {
      return false;
    }
    char chunk[4096];
    DWORD got = 0;
    if (!ReadFile(h, chunk, sizeof chunk, &got, nullptr) || got == 0) return false;
    into.append(chunk, got);
    return true;
  }

  std::size_t bytes_waiting(HostStream stream) override {
    DWORD available = 0;
    const HANDLE h = handle_of(stream);
    if (GetFileType(h) == FILE_TYPE_PIPE && PeekNamedPipe(h, nullptr, 0, nullptr, &available,
                                                          nullptr)) {
      return available;
    }
    return 0;
  }

  void discard_type_ahead(HostStream stream) override {
    const HANDLE h = handle_of(stream);
    if (is_console_input(h)) FlushConsoleInputBuffer(h);
  }

  std::optional<TerminalSize> size(HostStream terminal) override {
    CONSOLE_SCREEN_BUFFER_INFO info{};
    if (terminal == kNoStream || !GetConsoleScreenBufferInfo(handle_of(terminal), &info)) {
      return std::nullopt;
    }
    const int rows = info.srWindow.Bottom - info.srWindow.Top + 1;
    const int columns = info.srWindow.Right - info.srWindow.Left + 1;
    if (rows <= 0 || columns <= 0) return std::nullopt;
    return TerminalSize{rows, columns};
  }

  void pause(int milliseconds) override { Sleep(static_cast<DWORD>(milliseconds)); }

  bool gives_console_keys(HostStream stream) override {
    return is_console_input(handle_of(stream));
  }

  Wait read_console_keys(HostStream stream, std::vector<ConsoleKey>& into,
                         int timeout_ms) override {
    const HANDLE h = handle_of(stream);
    const HANDLE wake = signal_wake_event();
    const ULONGLONG start = GetTickCount64();
    for (;;) {
      // A signal noted since the last return for one (the event set) is looked at now, whenever
      // it came: before this wait, while records that hold no key were read, or during it. The
      // event is reset here alone, just before the signals are looked at, so that none is left
      // for a later key (Ctrl+C delivered as a control event with the key's release behind it).
      if (WaitForSingleObject(wake, 0) == WAIT_OBJECT_0) {
        ResetEvent(wake);
        check_signals();
        return Wait::bytes;  // a signal for the keyboard, maybe: the source looks at it
      }
      check_signals();
      DWORD events = 0;
      if (!GetNumberOfConsoleInputEvents(h, &events)) return Wait::gone;
      if (events > 0) {
        INPUT_RECORD records[64];
        DWORD got = 0;
        if (!ReadConsoleInputW(h, records, std::min<DWORD>(events, 64), &got)) return Wait::gone;
        const std::size_t before = into.size();
        for (DWORD i = 0; i < got; ++i) take_record(records[i], into);
        if (into.size() > before) return Wait::bytes;
        continue;
      }
      DWORD wait = INFINITE;
      if (timeout_ms >= 0) {
        const ULONGLONG spent = GetTickCount64() - start;
        if (spent >= static_cast<ULONGLONG>(timeout_ms)) return Wait::timed_out;
        wait = static_cast<DWORD>(timeout_ms - spent);
      }
      const HANDLE both[2] = {h, wake};
      if (WaitForMultipleObjects(2, both, FALSE, wait) == WAIT_FAILED) return Wait::gone;
    }
  }

 private:
  static void take_record(const INPUT_RECORD& record, std::vector<ConsoleKey>& into) {
    if (record.EventType == WINDOW_BUFFER_SIZE_EVENT) {
      signal_host().note(signal_host().numbers().resize);
      return;
    }
    if (record.EventType != KEY_EVENT || !record.Event.KeyEvent.bKeyDown) return;
    const KEY_EVENT_RECORD& key = record.Event.KeyEvent;
    ConsoleKey press;
    press.virtual_key = key.wVirtualKeyCode;
    press.unit = static_cast<char16_t>(key.uChar.UnicodeChar);
    press.ctrl = (key.dwControlKeyState & (LEFT_CTRL_PRESSED | RIGHT_CTRL_PRESSED)) != 0;
    press.alt = (key.dwControlKeyState & (LEFT_ALT_PRESSED | RIGHT_ALT_PRESSED)) != 0;
    press.shift = (key.dwControlKeyState & SHIFT_PRESSED) != 0;
    for (WORD n = 0; n < std::max<WORD>(key.wRepeatCount, 1); ++n) into.push_back(press);
  }

  HostStream cell_display_ = kNoStream;
  CellWriter cells_;
};

WindowsTerminalHost windows_host;  // nothing to destroy: it serves the handlers that run at exit

}  // namespace

// The tests of the sequence path build this file without the probe (console_vt_unprobed) and use
// that host in place of the platform's own.
#ifdef MORVANEL_CONSOLE_VT_UNPROBED
TerminalHost& unprobed_terminal_host() { return windows_host; }
#else
TerminalHost& platform_terminal_host() { return windows_host; }
#endif

}  // namespace morvanel
