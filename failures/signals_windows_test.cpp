// The console's control events on a Windows host, delivered to this process as the host delivers
// them: sent to the console, or where a host sends no such event, its dispatch routine run; and
// each event given to the handler the host registered, as that routine gives it.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdint>

#include "failures/failures.h"
#include "failures/signals.h"
#include "failures/signals_windows.h"

namespace morvanel {
namespace {

// The event the signal host sets each time it notes a signal.
HANDLE signal_wake_event() { return reinterpret_cast<HANDLE>(signal_host().wake_event()); }

// Whether the process has a console (a console without a window too, as Wine's on a terminal).
bool has_console() {
  const HANDLE in = CreateFileW(L"CONIN$", GENERIC_READ | GENERIC_WRITE,
                                FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0,
                                nullptr);
  if (in == INVALID_HANDLE_VALUE) return false;
  CloseHandle(in);
  return true;
}

class ControlEventsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!has_console() && !AttachConsole(ATTACH_PARENT_PROCESS) && !AllocConsole()) {
      GTEST_SKIP() << "no console to send control events on";
    }
    install_break_handling();
  }
  void TearDown() override { restore_break_handling(); }

  // Ctrl+Break to every process of the console. Wine differs from Windows here: Wine 8 sends no
  // Ctrl+Break event (GenerateConsoleCtrlEvent fails), and its console on a terminal has no key
  // for it either. There the event comes the way the console delivers every event: the host's
  // dispatch routine (CtrlRoutine of kernel32), which calls the registered handlers, run on a
  // thread of its own with the event as its argument.
  static ::testing::AssertionResult send_ctrl_break() {
    if (GenerateConsoleCtrlEvent(CTRL_BREAK_EVENT, 0)) return ::testing::AssertionSuccess();
    const auto dispatch = reinterpret_cast<LPTHREAD_START_ROUTINE>(
        reinterpret_cast<void (*)()>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"),
                                                     "CtrlRoutine")));
    if (dispatch == nullptr) {
      return ::testing::AssertionFailure() << "no Ctrl+Break event, and no CtrlRoutine";
    }
    const HANDLE thread = CreateThread(nullptr, 0, dispatch,
                                       reinterpret_cast<void*>(CTRL_BREAK_EVENT), 0, nullptr);
    if (thread == nullptr) return ::testing::AssertionFailure() << "no thread for CtrlRoutine";
    const bool ended = WaitForSingleObject(thread, 5000) == WAIT_OBJECT_0;
    CloseHandle(thread);
    if (!ended) return ::testing::AssertionFailure() << "CtrlRoutine did not return";
    return ::testing::AssertionSuccess();
  }

  // Waits until the handler has noted an event, at most five seconds.
  static bool woken() { return WaitForSingleObject(signal_wake_event(), 5000) == WAIT_OBJECT_0; }
};

TEST_F(ControlEventsTest, CtrlBreakIsNotedForTheKeyboardAndEndsNothing) {
  ResetEvent(signal_wake_event());
  ASSERT_TRUE(send_ctrl_break());
  ASSERT_TRUE(woken());
  check_signals();  // no end, no effect
  EXPECT_TRUE(take_noted_break());
  EXPECT_FALSE(take_noted_break());  // read once
}

TEST_F(ControlEventsTest, CtrlCSentAsAnEventIsNotedForTheKeyboardAndEndsNothing) {
  // A Ctrl+C that comes as an event, not as a key (another program sent it): the process goes on,
  // and the next field reads it as the break key.
  ResetEvent(signal_wake_event());
  ASSERT_TRUE(GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0));
  ASSERT_TRUE(woken());
  check_signals();
  EXPECT_TRUE(take_noted_break());
  EXPECT_FALSE(take_noted_break());
}

TEST_F(ControlEventsTest, ABreakNotedBelongsToTheRunThatEnded) {
  ResetEvent(signal_wake_event());
  ASSERT_TRUE(send_ctrl_break());
  ASSERT_TRUE(woken());
  restore_break_handling();
  EXPECT_FALSE(take_noted_break());
  install_break_handling();
}

// The events that end the program cannot be sent by a program; noted as the handler notes them,
// each ends the program at the next check with its own status.
TEST(ControlEndsTest, CloseLogOffAndShutdownEndWithTheirOwnStatus) {
  install_break_handling();
  for (const auto& [event, status] :
       {std::pair{CTRL_CLOSE_EVENT, 130}, std::pair{CTRL_LOGOFF_EVENT, 133},
        std::pair{CTRL_SHUTDOWN_EVENT, 134}}) {
    signal_host().note(static_cast<int>(event));
    try {
      check_signals();
      ADD_FAILURE() << "event " << event << " did not end the program";
    } catch (const ProgramEnd& end) {
      EXPECT_EQ(end.kind, EndKind::signal);
      EXPECT_EQ(end.signal, static_cast<int>(event));
      EXPECT_EQ(take_end(end), status);
    }
    install_break_handling();
  }
  restore_break_handling();
}

// Each control event through the handler that the host registered, on a thread of its own as the
// host runs it: what the handler takes it as, and whether it returns. The ending events cannot be
// sent by a program, and Wine's dispatch routine holds the console's lock while a handler runs,
// which the handler of an ending event never gives back: the handler is called here as that
// routine calls it. An event the handler lets pass is not noted, and the host's next handler (its
// default one) would end the process without the cleanup.
DWORD WINAPI deliver_control_event(void* event) {
  return console_control_handler(static_cast<DWORD>(reinterpret_cast<std::uintptr_t>(event)));
}

TEST(ControlHandlerTest, EachEventIsTakenAsItsOwnKindByTheRegisteredHandler) {
  struct Case {
    DWORD event;
    const char* name;
    int status;  // 0: noted for the keyboard, the run goes on; else the program ends with it
  };
  const Case cases[] = {
      {CTRL_C_EVENT, "CTRL_C_EVENT", 0},
      {CTRL_BREAK_EVENT, "CTRL_BREAK_EVENT", 0},
      {CTRL_CLOSE_EVENT, "CTRL_CLOSE_EVENT", 130},
      {CTRL_LOGOFF_EVENT, "CTRL_LOGOFF_EVENT", 133},
      {CTRL_SHUTDOWN_EVENT, "CTRL_SHUTDOWN_EVENT", 134},
  };
  install_break_handling();
  // The handler is the registered one: the host takes away a registered handler only.
  ASSERT_TRUE(SetConsoleCtrlHandler(console_control_handler, FALSE));
  ASSERT_TRUE(SetConsoleCtrlHandler(console_control_handler, TRUE));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ResetEvent(signal_wake_event());
    const HANDLE thread =
        CreateThread(nullptr, 0, deliver_control_event,
                     reinterpret_cast<void*>(static_cast<std::uintptr_t>(c.event)), 0, nullptr);
    ASSERT_NE(thread, nullptr);
    EXPECT_EQ(WaitForSingleObject(signal_wake_event(), 5000), WAIT_OBJECT_0) << "not noted";
    if (c.status == 0) {
      // Taken, and the handler returns: the host ends nothing.
      ASSERT_EQ(WaitForSingleObject(thread, 5000), WAIT_OBJECT_0);
      DWORD taken = FALSE;
      EXPECT_TRUE(GetExitCodeThread(thread, &taken));
      EXPECT_EQ(taken, static_cast<DWORD>(TRUE));
      check_signals();  // no end, no effect
      EXPECT_TRUE(take_noted_break());
      EXPECT_FALSE(take_noted_break());
    } else {
      // The handler keeps the host from ending the process until the main thread has ended it.
      EXPECT_EQ(WaitForSingleObject(thread, 200), static_cast<DWORD>(WAIT_TIMEOUT))
          << "the handler returned";
      try {
        check_signals();
        ADD_FAILURE() << "did not end the program";
      } catch (const ProgramEnd& end) {
        EXPECT_EQ(end.kind, EndKind::signal);
        EXPECT_EQ(end.signal, static_cast<int>(c.event));
        EXPECT_EQ(take_end(end), c.status);
      }
      EXPECT_FALSE(take_noted_break());
      TerminateThread(thread, 0);  // asleep in the handler, holding nothing
      install_break_handling();
    }
    CloseHandle(thread);
  }
  restore_break_handling();
}

}  // namespace
}  // namespace morvanel
