// The Windows host's terminal in a console of its own (Wine gives a program one on a terminal,
// and the test runs alone on it): whether the console is the program's own, through the host's
// real calls, and the wait for keys woken by a signal noted for the keyboard.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "console/terminal_host.h"
#include "failures/failures.h"
#include "failures/signals.h"

namespace morvanel {
namespace {

HostStream stream_of(HANDLE handle) { return reinterpret_cast<HostStream>(handle); }

HANDLE open_console(const wchar_t* name) {
  return CreateFileW(name, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                     nullptr, OPEN_EXISTING, 0, nullptr);
}

class ConsoleHostTest : public ::testing::Test {
 protected:
  void SetUp() override {
    input_ = open_console(L"CONIN$");
    output_ = open_console(L"CONOUT$");
    if (input_ == INVALID_HANDLE_VALUE || output_ == INVALID_HANDLE_VALUE) {
      GTEST_SKIP() << "no console";
    }
  }
  void TearDown() override {
    if (input_ != INVALID_HANDLE_VALUE) CloseHandle(input_);
    if (output_ != INVALID_HANDLE_VALUE) CloseHandle(output_);
  }

  HANDLE input_ = INVALID_HANDLE_VALUE;
  HANDLE output_ = INVALID_HANDLE_VALUE;
};

// A second process on the console for as long as it lives: a Command Prompt that reads its
// commands from a pipe the test holds open.
class SecondProcess {
 public:
  SecondProcess() {
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    HANDLE read_end = nullptr;
    if (!CreatePipe(&read_end, &commands_, &inherit, 0)) return;
    SetHandleInformation(commands_, HANDLE_FLAG_INHERIT, 0);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = read_end;
    startup.hStdOutput =
        CreateFileW(L"NUL", GENERIC_WRITE, FILE_SHARE_WRITE, &inherit, OPEN_EXISTING, 0, nullptr);
    startup.hStdError = startup.hStdOutput;
    std::wstring command = L"cmd.exe /q /k";
    started_ = CreateProcessW(nullptr, command.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr,
                              &startup, &process_) != 0;
    CloseHandle(read_end);
    CloseHandle(startup.hStdOutput);
  }
  ~SecondProcess() {
    CloseHandle(commands_);  // its input ends: it ends
    if (!started_) return;
    WaitForSingleObject(process_.hProcess, 10000);
    CloseHandle(process_.hThread);
    CloseHandle(process_.hProcess);
  }
  // Whether it has come onto the console (at most ten seconds).
  bool attached() const {
    for (int i = 0; started_ && i < 200; ++i) {
      DWORD processes[4];
      if (GetConsoleProcessList(processes, 4) >= 2) return true;
      Sleep(50);
    }
    return false;
  }

 private:
  HANDLE commands_ = nullptr;
  PROCESS_INFORMATION process_{};
  bool started_ = false;
};

TEST_F(ConsoleHostTest, TheConsoleIsTheProgramsOwnOnlyAloneAndWithBothStreamsOnIt) {
  TerminalHost& host = platform_terminal_host();
  ASSERT_NE(GetConsoleWindow(), nullptr) << "a console without a window is nobody's window";
  DWORD processes[4];
  ASSERT_EQ(GetConsoleProcessList(processes, 4), 1u) << "the test is not alone on its console";
  EXPECT_TRUE(host.console_of_its_own(stream_of(input_), stream_of(output_)));

  // A stream redirected: a pipe, the null device; the two streams swapped.
  HANDLE pipe_read = nullptr;
  HANDLE pipe_write = nullptr;
  ASSERT_TRUE(CreatePipe(&pipe_read, &pipe_write, nullptr, 0));
  const HANDLE null_device =
      CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                  OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(null_device, INVALID_HANDLE_VALUE);
  EXPECT_FALSE(host.console_of_its_own(stream_of(input_), stream_of(pipe_write)));
  EXPECT_FALSE(host.console_of_its_own(stream_of(pipe_read), stream_of(output_)));
  EXPECT_FALSE(host.console_of_its_own(stream_of(null_device), stream_of(output_)));
  EXPECT_FALSE(host.console_of_its_own(stream_of(input_), stream_of(null_device)));
  EXPECT_FALSE(host.console_of_its_own(stream_of(output_), stream_of(input_)));
  CloseHandle(pipe_read);
  CloseHandle(pipe_write);
  CloseHandle(null_device);

  // Shared with a Command Prompt, and alone again once it has gone.
  {
    SecondProcess prompt;
    ASSERT_TRUE(prompt.attached());
    EXPECT_FALSE(host.console_of_its_own(stream_of(input_), stream_of(output_)));
  }
  for (int i = 0; i < 200 && GetConsoleProcessList(processes, 4) != 1; ++i) Sleep(50);
  EXPECT_TRUE(host.console_of_its_own(stream_of(input_), stream_of(output_)));
}

// A key's release: a record that holds no key.
INPUT_RECORD key_release(WORD virtual_key) {
  INPUT_RECORD record{};
  record.EventType = KEY_EVENT;
  record.Event.KeyEvent.bKeyDown = FALSE;
  record.Event.KeyEvent.wRepeatCount = 1;
  record.Event.KeyEvent.wVirtualKeyCode = virtual_key;
  return record;
}

// Ctrl+C as a control event, noted for the keyboard before the wait for keys or while it reads
// records that hold no key: the wait returns for it at once, and the key source finds the break.
// Left for the next key, it would leave a field waiting with nothing to wake it.
TEST_F(ConsoleHostTest, ABreakNotedForTheKeyboardWakesTheWaitForKeys) {
  TerminalHost& host = platform_terminal_host();
  struct Case {
    const char* what;
    std::vector<INPUT_RECORD> records;  // in the input when the wait begins
  };
  const Case cases[] = {
      {"nothing else in the input", {}},
      {"the Ctrl key's release behind it", {key_release(VK_CONTROL)}},
      {"the releases of C and Ctrl", {key_release('C'), key_release(VK_CONTROL)}},
  };
  install_break_handling();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(FlushConsoleInputBuffer(input_));
    static_cast<void>(take_noted_break());
    signal_host().note(static_cast<int>(CTRL_C_EVENT));
    if (!c.records.empty()) {
      DWORD written = 0;
      ASSERT_TRUE(WriteConsoleInputW(input_, c.records.data(), static_cast<DWORD>(c.records.size()),
                                     &written));
      ASSERT_EQ(written, c.records.size());
    }
    std::vector<ConsoleKey> keys;
    // Not woken, the wait would run to its limit.
    EXPECT_EQ(host.read_console_keys(stream_of(input_), keys, 10000), TerminalHost::Wait::bytes);
    EXPECT_TRUE(keys.empty());
    EXPECT_TRUE(take_noted_break());
  }
  // Once looked at, the wait for keys waits again.
  std::vector<ConsoleKey> keys;
  EXPECT_EQ(host.read_console_keys(stream_of(input_), keys, 0), TerminalHost::Wait::timed_out);
  restore_break_handling();
}

}  // namespace
}  // namespace morvanel
