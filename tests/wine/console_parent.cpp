// A second Windows program for the tests: the parent that starts a program on its own console, as
// a Command Prompt does, so that the console has two processes; it waits for the program and ends
// with its exit status. Told to, it gives the program Ctrl+C as a console host that delivers it as
// a control event does.
//   console_parent CONTROL PROGRAM [ARGUMENT...]
// Each time the file CONTROL\ctrl-c appears, it takes the file away and gives Ctrl+C: the record
// of the Ctrl key's press, CTRL_C_EVENT to every process of the console, the record of the Ctrl
// key's release (records that hold no key, around the event); then it creates CONTROL\sent.
#include <windows.h>

#include <string>
#include <vector>

namespace {

// The parent goes on through the events it sends.
BOOL WINAPI keep_going(DWORD event) { return event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT; }

INPUT_RECORD ctrl_key(bool down) {
  INPUT_RECORD record{};
  record.EventType = KEY_EVENT;
  record.Event.KeyEvent.bKeyDown = down;
  record.Event.KeyEvent.wRepeatCount = 1;
  record.Event.KeyEvent.wVirtualKeyCode = VK_CONTROL;
  record.Event.KeyEvent.wVirtualScanCode = static_cast<WORD>(MapVirtualKeyW(VK_CONTROL, 0));
  record.Event.KeyEvent.dwControlKeyState = down ? LEFT_CTRL_PRESSED : 0;
  return record;
}

void write_records(HANDLE input, const std::vector<INPUT_RECORD>& records) {
  for (std::size_t done = 0; done < records.size();) {
    DWORD written = 0;
    if (!WriteConsoleInputW(input, records.data() + done, static_cast<DWORD>(records.size() - done),
                            &written) ||
        written == 0) {
      return;
    }
    done += written;
  }
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc < 3) return 2;
  const std::wstring control = argv[1];
  const std::wstring request = control + L"\\ctrl-c";
  const std::wstring sent = control + L"\\sent";
  std::wstring command;
  for (int i = 2; i < argc; ++i) {
    if (i > 2) command += L" ";
    command += L"\"" + std::wstring(argv[i]) + L"\"";
  }

  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION child{};
  if (!CreateProcessW(nullptr, command.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr,
                      &startup, &child)) {
    return 3;
  }
  CloseHandle(child.hThread);
  SetConsoleCtrlHandler(keep_going, TRUE);
  const HANDLE input =
      CreateFileW(L"CONIN$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                  nullptr, OPEN_EXISTING, 0, nullptr);
  while (WaitForSingleObject(child.hProcess, 50) == WAIT_TIMEOUT) {
    if (GetFileAttributesW(request.c_str()) == INVALID_FILE_ATTRIBUTES) continue;
    DeleteFileW(request.c_str());
    write_records(input, {ctrl_key(true)});
    const bool delivered = GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0) != 0;
    write_records(input, {ctrl_key(false)});
    if (!delivered) continue;
    CloseHandle(CreateFileW(sent.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL, nullptr));
  }
  DWORD status = 1;
  GetExitCodeProcess(child.hProcess, &status);
  CloseHandle(child.hProcess);
  return static_cast<int>(status);
}
