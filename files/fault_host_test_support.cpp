/*
 * Wraps a real host so that a test can make one numbered call go wrong and then read back what was
 * called. Nearly every override takes the same path: enter records the call and decides whether it
 * is the chosen one, then either the fault's code is answered or the call goes on to the real
 * host. Handles from successful opens are kept in a map until close, which uses it to tell folders
 * from files. The chosen call must be set before the calls that lead up to it, since numbers count
 * from the first call recorded.
 */
#include "files/fault_host_test_support.h"

#include <algorithm>
#include <utility>

#include "failures/failures.h"

namespace morvanel {
namespace {

// The names, made from the same lists as the kinds: one for each, in their order.
#define MORVANEL_NAME(name) #name,
constexpr std::string_view kFaultNames[] = {MORVANEL_FAULTS(MORVANEL_NAME)};
constexpr std::string_view kCallNames[] = {MORVANEL_HOST_CALL_KINDS(MORVANEL_NAME)};
#undef MORVANEL_NAME

}  // namespace

// The enumerators run from 0 without gaps, so the value is the index; a value cast from outside
// the enum would read past the array.
std::string_view fault_name(Fault fault) { return kFaultNames[static_cast<std::size_t>(fault)]; }

// The match is exact, case included: "io_error" gives Fault::io_error, while an unknown or empty
// name gives nullopt.
std::optional<Fault> fault_named(std::string_view name) {
  for (const Fault fault : kEveryFault) {
    if (fault_name(fault) == name) return fault;
  }
  return std::nullopt;
}

std::string_view call_name(HostCallKind kind) { return kCallNames[static_cast<std::size_t>(kind)]; }

int FaultHost::code_of(Fault fault) const {
  const HostErrors& errors = real_.errors();
  // The order of the host's table decides: the first row that fits wins, and 0 comes back when
  // none does.
  auto first = [&errors](auto fits) {
    const auto row = std::find_if(errors.codes.begin(), errors.codes.end(), fits);
    return row != errors.codes.end() ? row->code : 0;
  };
  switch (fault) {
    case Fault::io_error:
      // Rows that carry a separate number for opens are passed over, so the code means a device
      // error whichever call answers it.
      return first([](const HostErrorCode& c) {
        return c.number == kDeviceIoError && c.when_opening == 0 && c.when_existing == 0;
      });
    case Fault::no_space:
      return errors.no_room;
    case Fault::interrupted:
      // A caller that tries again makes a new call with the next number, so only one attempt is
      // interrupted.
      return errors.interrupted;
    case Fault::refused:
      return first([](const HostErrorCode& c) {
        return (c.traits & kAccessRefusal) != 0 && c.number == kPathFileAccessError &&
               c.when_opening == 0;
      });
    case Fault::locked:
      return first([](const HostErrorCode& c) { return (c.traits & kLockConflict) != 0; });
    case Fault::vanished:
      return first([](const HostErrorCode& c) { return (c.traits & kMissing) != 0; });
    case Fault::short_write:
    case Fault::short_read:
      break;
  }
  return 0;
}

bool fault_fits(Fault fault, HostCallKind kind) {
  if (fault == Fault::short_write) return kind == HostCallKind::write_at;
  if (fault == Fault::short_read) return kind == HostCallKind::read_at;
  return true;
}

std::optional<Fault> FaultHost::enter(HostCallKind kind, std::string detail, bool can_fail) {
  // The record is not yet added, so size + 1 is this call's own number: with six calls recorded,
  // fail_call(7, ...) picks this one. The sum is at least 1, so a fail_at_ of 0 matches nothing.
  const bool chosen = calls_.size() + 1 == fail_at_ && fault_fits(fault_, kind) && can_fail;
  // Failed calls are recorded too and use up a number, which keeps the numbering in step with what
  // the caller asked for.
  calls_.push_back(CallRecord{kind, std::move(detail), error_trap_set(), chosen});
  if (!chosen) return std::nullopt;
  made_ = true;
  return fault_;
}

int FaultHost::opened(int error, Handle handle, bool folder) {
  // Only a successful open has a handle to keep; the flag stored with it lets close name the right
  // kind of call.
  if (error == 0) open_[handle] = folder;
  return error;
}

int FaultHost::open_working_folder(Handle& folder) {
  if (const auto fault = enter(HostCallKind::open_working_folder, ".")) return code_of(*fault);
  // A statement of its own: the handle is passed to opened by value, so the host must have filled
  // it in first.
  const int error = real_.open_working_folder(folder);
  return opened(error, folder, true);
}

int FaultHost::open_root_folder(Handle& folder) {
  if (const auto fault = enter(HostCallKind::open_root_folder, "/")) return code_of(*fault);
  const int error = real_.open_root_folder(folder);
  return opened(error, folder, true);
}

int FaultHost::open_folder(Handle folder, const std::string& name, Handle& opened_folder) {
  if (const auto fault = enter(HostCallKind::open_folder, name)) return code_of(*fault);
  const int error = real_.open_folder(folder, name, opened_folder);
  return opened(error, opened_folder, true);
}

int FaultHost::working_path(std::string& path) {
  if (const auto fault = enter(HostCallKind::working_path, "")) return code_of(*fault);
  return real_.working_path(path);
}

int FaultHost::list_folder(Handle folder, std::vector<std::string>& names) {
  if (const auto fault = enter(HostCallKind::list_folder, "")) return code_of(*fault);
  return real_.list_folder(folder, names);
}

int FaultHost::look_up(Handle folder, const std::string& name, bool follow_link,
                       EntryFacts& facts) {
  if (const auto fault = enter(HostCallKind::look_up, name + (follow_link ? " follow" : ""))) {
    return code_of(*fault);
  }
  return real_.look_up(folder, name, follow_link, facts);
}

int FaultHost::open_file(Handle folder, const std::string& name, Access access, bool create,
                         Handle& opened_file, std::optional<Identity>& refused_by) {
  // A fault leaves refused_by as the caller set it, so a made lock conflict names no holder and is
  // not taken for the program's own file.
  if (const auto fault = enter(HostCallKind::open_file, name + (create ? " create" : ""))) {
    return code_of(*fault);
  }
  const int error = real_.open_file(folder, name, access, create, opened_file, refused_by);
  return opened(error, opened_file, false);
}

int FaultHost::open_standard_output(Handle& opened_file) {
  if (const auto fault = enter(HostCallKind::open_standard_output, "")) return code_of(*fault);
  const int error = real_.open_standard_output(opened_file);
  return opened(error, opened_file, false);
}

int FaultHost::lock(Handle file, LockKind kind) {
  // When opening, the file layer treats only a lock conflict as a failure here; it goes on after
  // other codes.
  if (const auto fault =
          enter(HostCallKind::lock, kind == LockKind::shared ? "shared" : "exclusive")) {
    return code_of(*fault);
  }
  return real_.lock(file, kind);
}

int FaultHost::describe(Handle handle, EntryFacts& facts) {
  if (const auto fault = enter(HostCallKind::describe, "")) return code_of(*fault);
  return real_.describe(handle, facts);
}

int FaultHost::advise_sequential(Handle file) {
  if (const auto fault = enter(HostCallKind::advise_sequential, "")) return code_of(*fault);
  return real_.advise_sequential(file);
}

int FaultHost::read_at(Handle file, char* to, std::size_t count, std::int64_t offset,
                       std::size_t& done) {
  // A transfer of one byte cannot be made shorter and still move a byte.
  const bool can_fail = count > 1 || fault_ != Fault::short_read;
  const auto fault = enter(HostCallKind::read_at, std::to_string(count), can_fail);
  if (fault == Fault::short_read) {
    // Half is rounded down: of 5 bytes asked for, 2 are read, and read_host then asks for the
    // other 3 in a new call. A half of 0 would look like the end of the file.
    return real_.read_at(file, to, count / 2, offset, done);
  }
  if (fault) return code_of(*fault);
  return real_.read_at(file, to, count, offset, done);
}

int FaultHost::write_at(Handle file, const char* from, std::size_t count, std::int64_t offset,
                        std::size_t& done) {
  // A transfer of one byte cannot be made shorter and still move a byte.
  const bool can_fail = count > 1 || fault_ != Fault::short_write;
  const auto fault = enter(HostCallKind::write_at, std::to_string(count), can_fail);
  if (fault == Fault::short_write) {
    // The caller's loop writes the rest. A half of 0 would be taken by write_out for a full disk,
    // which is why one byte is left whole.
    return real_.write_at(file, from, count / 2, offset, done);
  }
  if (fault) return code_of(*fault);
  return real_.write_at(file, from, count, offset, done);
}

int FaultHost::reserve(Handle file, std::int64_t offset, std::int64_t length) {
  if (const auto fault = enter(HostCallKind::reserve, std::to_string(length))) {
    return code_of(*fault);
  }
  return real_.reserve(file, offset, length);
}

int FaultHost::cut(Handle file, std::int64_t length) {
  // The file layer cuts both to give back reserved space, where it ignores a refusal, and to empty
  // a file, where it reports one; the chosen number decides which is hit.
  if (const auto fault = enter(HostCallKind::cut, std::to_string(length))) return code_of(*fault);
  return real_.cut(file, length);
}

int FaultHost::close(Handle handle) {
  const auto known = open_.find(handle);
  // A handle that is not in the map is recorded as a file.
  const bool folder = known != open_.end() && known->second;
  const auto fault = enter(folder ? HostCallKind::close_folder : HostCallKind::close_file, "");
  // Erased even when a fault is due, so handles_open does not count a handle whose close was made
  // to fail. The iterator is still valid, as enter leaves the map alone.
  if (known != open_.end()) open_.erase(known);
  // The handle is gone whatever a close answers.
  const int error = real_.close(handle);
  // The fault's code takes the place of whatever the real close answered.
  return fault ? code_of(*fault) : error;
}

}  // namespace morvanel
