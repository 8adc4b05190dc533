// morvanel-fault-run LOG N FAULT: the program itself, on a host that fails its Nth file call with
// FAULT (a name of files/fault_host_test_support.h; N 0 fails none). A test program, never
// installed: the product takes no arguments.
//
// When the program has ended, LOG gets one line per host call the run made,
//   call <number> <kind> <trapped 0|1> <failed 0|1> <detail>
// then "handles_open <n>" (handles from the host that were never closed), "descriptors <n>"
// (descriptors open in the process after the end) and, for each fault, "refusal <fault> 0|1":
// whether the host's code for it is an access refusal, which a narrower open may pass. The
// program's exit status is returned.
#include <cstdlib>
#include <fstream>
#include <string>

#include "app/program.h"
#include "files/fault_host_test_support.h"

// Descriptors open in this process (on Windows, handles): in the host's file beside this one
// (tests/fault_run_posix.cpp, tests/wine/fault_run_windows.cpp).
int open_descriptors();

int main(int argc, char** argv) {
  using namespace morvanel;
  if (argc != 4) return 2;
  const std::string fault_text = argv[3];
  const std::optional<Fault> fault = fault_named(fault_text);
  if (!fault && fault_text != "none") return 2;

  FaultHost faults;
  faults.fail_call(std::strtoull(argv[2], nullptr, 10), fault.value_or(Fault::io_error));
  set_host(&faults);
  const int status = run_program();
  set_host(nullptr);

  const int descriptors = open_descriptors();
  std::ofstream log(argv[1], std::ios::binary | std::ios::trunc);  // lines end in "\n" alone
  std::size_t number = 0;
  for (const CallRecord& call : faults.calls()) {
    log << "call " << ++number << ' ' << call_name(call.kind) << ' ' << call.trapped << ' '
        << call.failed << ' ' << call.detail << '\n';
  }
  log << "handles_open " << faults.handles_open() << '\n';
  log << "descriptors " << descriptors << '\n';
  for (const Fault each : kEveryFault) {
    log << "refusal " << fault_name(each) << ' '
        << faults.errors().is_access_refusal(faults.code_of(each)) << '\n';
  }
  return status;
}
