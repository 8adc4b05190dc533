#include "files/files.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <optional>
#include <string>

#include "files/host.h"
#include "files/host_errors.h"
#include "files/names.h"

namespace morvanel {
namespace {

// The size of each read and write buffer. Big blocks keep the number of host calls low; two of
// them are all the memory the layer needs.
constexpr std::size_t kBlock = kFileBlock;
// Bytes that a write buffer keeps back when it makes room: the filter may still rewrite the byte
// before the last one.
constexpr std::size_t kKeepBack = 2;
// The host copies fastest between memory and its page cache when both sides have the same offset
// within a cache line, so each buffer places its bytes at the offset that their file position has.
constexpr std::size_t kAlign = 64;
constexpr std::size_t kPage = kFilePage;
// Where a write buffer starts within its page, before the cache-line offset. When file 1 is
// converted into file 2, an input byte and its output byte sit at the same offset within a page
// as long as no byte has been dropped (or a multiple of a page has), and then every load of the
// filter waits for the stores just before it (the processor takes the load for one that depends on
// them). Half a page between the two buffers keeps them apart; it is a whole number of cache
// lines.
constexpr std::size_t kWriteShift = kPage / 2;
// A write buffer holds kWriteRoom (files.h): it hands the host whole blocks that start and end on
// block boundaries of the file and still keeps its last two bytes back. The host's page cache
// takes blocks at such boundaries in large pieces, which makes writing cheaper than in blocks that
// straddle them.
// Disk space is reserved ahead of a growing file, in steps of this size: a file system that knows
// where the next blocks go takes each written page with less work. The reservation does not
// change the file's length, so the file still holds exactly the bytes written; what is left of it
// past the end is given back at the close.
// Small files are never reserved for: it starts once a file has passed its first block.
constexpr std::int64_t kReserveStep = 8 << 20;
constexpr std::int64_t kMaxPosition = std::numeric_limits<std::int32_t>::max();
constexpr int kMaxFileNumber = 255;

enum class Mode { binary, output };

// Memory on a page boundary, from the C++ library's aligned new, which every host's has (the C
// library's aligned_alloc is not on Windows); nullptr when there is none. Every allocation here is
// on a page, and is freed as one.
void* allocate_aligned(std::size_t alignment, std::size_t size) {
  return ::operator new(size, std::align_val_t{alignment}, std::nothrow);
}
void free_aligned(void* p) { ::operator delete(p, std::align_val_t{kPage}); }

struct FreeMemory {
  void operator()(char* p) const { free_aligned(p); }
};
using Memory = std::unique_ptr<char, FreeMemory>;

// A buffer with room for kWriteShift + kAlign more bytes than kWriteRoom, on a page boundary;
// error 7 at the operation's call when there is no memory for it.
Memory block_memory(Where where) {
  // A whole number of pages, as the buffer is freed as one.
  constexpr std::size_t kSize = (kWriteRoom + kWriteShift + kAlign + kPage - 1) / kPage * kPage;
  char* p = static_cast<char*>(allocate_aligned(kPage, kSize));
  if (p == nullptr) raise_error(kOutOfMemory, where);
  return Memory(p);
}

// The place in a buffer for the byte at `position`: `shift` bytes into the memory, plus the offset
// of the position within its cache line.
char* aligned_for(const Memory& memory, std::int64_t position, std::size_t shift) {
  return memory.get() + shift + static_cast<std::size_t>(position) % kAlign;
}

struct Record {
  Mode mode = Mode::binary;
  Handle handle = kNoHandle;
  bool device = false;  // SCRN: or CONS: in writing mode
  std::string full_name;
  bool has_identity = false;
  Identity identity;
  // The file is held for writing by this number alone: in writing mode, and in byte access that
  // went on from writing mode (reopen_binary). No other number may open it at all.
  bool alone = false;
  bool can_read = false;
  bool can_write = false;
  // The count of bytes before the current position: the 0-based offset of the next transfer.
  std::int64_t position = 0;
  // Bytes of the file from offset read_start on, as the program sees them (pending writes
  // included).
  Memory read_memory;
  char* read_buffer = nullptr;  // the byte at read_start
  std::int64_t read_start = 0;
  std::size_t read_length = 0;
  // Bytes written by the program and not yet handed to the host, for offsets
  // [write_start, write_start + write_length).
  Memory write_memory;
  char* write_buffer = nullptr;  // the byte at write_start
  std::int64_t write_start = 0;
  std::size_t write_length = 0;
  // Space reserved up to this offset, and whether reserving still works on this file.
  std::int64_t reserved_end = 0;
  bool may_reserve = true;

  std::int64_t write_end() const { return write_start + static_cast<std::int64_t>(write_length); }
  std::int64_t read_end() const { return read_start + static_cast<std::int64_t>(read_length); }
};

std::array<std::unique_ptr<Record>, kMaxFileNumber + 1> table;
bool closer_registered = false;

Record* find(int n) {
  if (n < 1 || n > kMaxFileNumber) return nullptr;
  return table[n].get();
}

// The record of a file open for byte access: 52 when nothing is open, 54 in writing mode.
Record& byte_access(int n, Where where) {
  Record* r = find(n);
  if (r == nullptr) raise_error(kBadFileNameOrNumber, where);
  if (r->mode != Mode::binary) raise_error(kBadFileMode, where);
  return *r;
}

void check_position(const Record& r, Where where) {
  if (r.position > kMaxPosition) raise_error(kBadRecordNumber, where);
}

// Reserves disk space ahead when a write reaches `end` past what is reserved. A refusal only ends
// the reserving: the write itself then meets the host's verdict.
void reserve_space(Record& r, std::int64_t end) {
  if (!r.may_reserve || r.device || end <= r.reserved_end) return;
  if (end <= static_cast<std::int64_t>(kBlock)) return;
  const std::int64_t from = std::max(r.reserved_end, r.write_start);
  const std::int64_t to = end + kReserveStep;
  if (uninterrupted([&] { return host().reserve(r.handle, from, to - from); }) != 0) {
    r.may_reserve = false;
    return;
  }
  r.reserved_end = to;
}

// Gives back the reserved space past the end of the file: cutting a file to its own length frees
// the blocks behind it. Nothing of the file changes, so a refusal is of no concern.
void release_reserve(Record& r) {
  if (r.reserved_end == 0) return;
  EntryFacts facts;
  if (uninterrupted([&] { return host().describe(r.handle, facts); }) == 0 &&
      facts.size < r.reserved_end) {
    static_cast<void>(uninterrupted([&] { return host().cut(r.handle, facts.size); }));
  }
  r.reserved_end = 0;
}

// Hands the pending bytes but the last `keep` to the host. Returns 0 or the host's error; bytes
// that the host took are no longer pending, even when it then refused the rest.
int write_out(Record& r, std::size_t keep, bool check) {
  const std::size_t count = r.write_length > keep ? r.write_length - keep : 0;
  if (count > 0) reserve_space(r, r.write_start + static_cast<std::int64_t>(count));
  std::size_t done = 0;
  int error = 0;
  while (done < count) {
    if (check) check_signals();
    std::size_t wrote = 0;
    const int refused =
        host().write_at(r.handle, r.write_buffer + done, count - done,
                        r.write_start + static_cast<std::int64_t>(done), wrote);
    if (refused == host().errors().interrupted) continue;
    if (refused != 0) {
      error = refused;
      break;
    }
    if (wrote == 0) {
      error = host().errors().no_room;
      break;
    }
    done += wrote;
  }
  char* const rest = r.write_buffer + done;
  r.write_start += static_cast<std::int64_t>(done);
  r.write_buffer = aligned_for(r.write_memory, r.write_start, kWriteShift);
  std::memmove(r.write_buffer, rest, r.write_length - done);
  r.write_length -= done;
  return error;
}

// Closes the host handle, cutting a file in writing mode to length 0 first. Returns 0 or the
// host's first error.
int release_handle(Record& r) {
  int error = 0;
  release_reserve(r);
  if (r.mode == Mode::output && !r.device) {
    error = uninterrupted([&] { return host().cut(r.handle, 0); });
  }
  // An interrupted close has closed the handle all the same.
  const int close_error = host().close(r.handle);
  if (close_error != 0 && close_error != host().errors().interrupted && error == 0) {
    error = close_error;
  }
  r.handle = kNoHandle;
  return error;
}

// Writes the pending bytes but the last `keep`. A short write closes the file, frees its number
// and fails with 61; another refusal fails as the host says and leaves the file open.
void flush(int n, Record& r, std::size_t keep, Where where) {
  const int error = write_out(r, keep, true);
  if (error == 0) return;
  if (host().errors().number_for(error, HostCall::write) == kDiskFull) {
    release_handle(r);
    table[n].reset();
    raise_error_from_host(kDiskFull, error, where);
  }
  raise_host_error(error, HostCall::write, where);
}

// Copies bytes written at offset `at` into the read buffer where it holds that offset.
void mirror(Record& r, std::int64_t at, const char* data, std::size_t length) {
  if (r.read_length == 0) return;
  const std::int64_t from = std::max(at, r.read_start);
  const std::int64_t to = std::min(at + static_cast<std::int64_t>(length), r.read_end());
  if (from >= to) return;
  std::memcpy(r.read_buffer + (from - r.read_start), data + (from - at),
              static_cast<std::size_t>(to - from));
}

// Reads up to `want` bytes of the file from the current position into `to`, fewer only at the end
// of the file; the position does not move.
std::size_t read_host(Record& r, char* to, std::size_t want, Where where) {
  std::size_t got = 0;
  while (got < want) {
    std::size_t read_now = 0;
    const int error = host().read_at(r.handle, to + got, want - got,
                                     r.position + static_cast<std::int64_t>(got), read_now);
    if (error == host().errors().interrupted) {
      check_signals();
      continue;
    }
    if (error != 0) raise_host_error(error, HostCall::read, where);
    if (read_now == 0) break;
    got += read_now;
  }
  return got;
}

// Makes the read buffer hold the current position, unless the file ends there. Returns the
// number of bytes at hand from the current position on.
std::size_t fill(Record& r, Where where) {
  if (r.position >= r.read_start && r.position < r.read_end()) {
    return static_cast<std::size_t>(r.read_end() - r.position);
  }
  if (!r.can_read) raise_error(kPathFileAccessError, where);
  check_signals();
  if (!r.read_memory) r.read_memory = block_memory(where);
  r.read_start = r.position;
  r.read_buffer = aligned_for(r.read_memory, r.read_start, 0);
  r.read_length = 0;
  const std::size_t got = read_host(r, r.read_buffer, kBlock, where);
  // Pending writes are part of the file as the program sees it.
  std::size_t length = got;
  if (r.write_length > 0) {
    const std::int64_t block_end = r.position + static_cast<std::int64_t>(kBlock);
    const std::int64_t from = std::max(r.write_start, r.position);
    const std::int64_t to = std::min(r.write_end(), block_end);
    if (from < to) {
      const auto offset = static_cast<std::size_t>(from - r.position);
      if (offset > length) std::memset(r.read_buffer + length, 0, offset - length);
      std::memcpy(r.read_buffer + offset, r.write_buffer + (from - r.write_start),
                  static_cast<std::size_t>(to - from));
      length = std::max(length, static_cast<std::size_t>(to - r.position));
    }
  }
  r.read_length = length;
  return length;
}

// Room in the write buffer at the current position: at least kKeepBack bytes, and at least `want`
// when a block of the file can be written out to make it.
std::span<char> room(int n, Record& r, Where where, std::size_t want = kKeepBack) {
  if (!r.can_write) raise_error(kPathFileAccessError, where);
  if (!r.write_memory) r.write_memory = block_memory(where);
  if (r.write_length > 0 && (r.position < r.write_start || r.position > r.write_end())) {
    flush(n, r, 0, where);
  }
  if (r.write_length == 0) {
    r.write_start = r.position;
    r.write_buffer = aligned_for(r.write_memory, r.write_start, kWriteShift);
  }
  // Short of room: write out all up to the last block boundary of the file in front of the byte
  // two before the current position. A full buffer holds more than a block, so it has one.
  const auto used = static_cast<std::size_t>(r.position - r.write_start);
  const std::int64_t keep_from = r.position - static_cast<std::int64_t>(kKeepBack);
  const std::int64_t block = static_cast<std::int64_t>(kBlock);
  const std::int64_t write_to = keep_from / block * block;
  if (used + kKeepBack > kWriteRoom || (used + want > kWriteRoom && write_to > r.write_start)) {
    flush(n, r, static_cast<std::size_t>(r.write_end() - write_to), where);
  }
  const auto offset = static_cast<std::size_t>(r.position - r.write_start);
  return {r.write_buffer + offset, kWriteRoom - offset};
}

// Takes count bytes placed in the room as written at the current position.
void take(Record& r, std::size_t count, Where where) {
  const auto offset = static_cast<std::size_t>(r.position - r.write_start);
  r.write_length = std::max(r.write_length, offset + count);
  mirror(r, r.position, r.write_buffer + offset, count);
  r.position += static_cast<std::int64_t>(count);
  check_position(r, where);
}

void write_at_position(int n, Record& r, std::string_view data, Where where) {
  if (!data.empty() && !r.can_write) raise_error(kPathFileAccessError, where);
  while (!data.empty()) {
    const std::span<char> space = room(n, r, where);
    const std::size_t count = std::min(space.size(), data.size());
    std::memcpy(space.data(), data.data(), count);
    const auto offset = static_cast<std::size_t>(r.position - r.write_start);
    r.write_length = std::max(r.write_length, offset + count);
    mirror(r, r.position, space.data(), count);
    r.position += static_cast<std::int64_t>(count);
    data.remove_prefix(count);
  }
  check_position(r, where);
}

void register_closer() {
  if (closer_registered) return;
  set_file_closer(close_all);
  closer_registered = true;
}

// Checks for the number itself: 52 outside 1 to 255, 55 when it is in use.
void check_free_number(int n, Where where) {
  if (n < 1 || n > kMaxFileNumber) raise_error(kBadFileNameOrNumber, where);
  if (table[n]) raise_error(kFileAlreadyOpen, where);
}

// 55 when another number holds the same full name: in any mode when `any_mode`, else when it
// holds the file alone.
void check_same_name(const std::string& full_name, bool any_mode, Where where) {
  for (const auto& r : table) {
    if (r && r->full_name == full_name && (any_mode || r->alone)) {
      raise_error(kFileAlreadyOpen, where);
    }
  }
}

// A record that holds the host file of this identity, if any. A file held alone has that one
// record; a file open for byte access may have others beside it that only read it.
const Record* holder_of(const Identity& identity) {
  for (const auto& r : table) {
    if (r && r->has_identity && r->identity == identity) return r.get();
  }
  return nullptr;
}

// 55 when another number holds the same host file: whenever the new handle may write (no file
// open in the table is ever opened for writing a second time, in whatever mode it is open), and
// for reading when another number holds it alone.
void check_same_identity(const EntryFacts& facts, bool writes, Where where) {
  for (const auto& r : table) {
    if (r && r->has_identity && r->identity == facts.identity && (writes || r->alone)) {
      raise_error(kFileAlreadyOpen, where);
    }
  }
}

// The checks on the host entry before it is opened: only regular files are files; and links to a
// file already open are the same file.
void check_entry(const EntryFacts& facts, bool writes, Where where) {
  if (facts.kind != EntryKind::regular) raise_error(kPathFileAccessError, where);
  check_same_identity(facts, writes, where);
}

// An open refused because a holder has the file locked or shared against this access: when the
// file that the name reached is one of the table's (another program renamed or linked the name
// since it was looked up), that holder is this program, and the failure is 55.
void check_refused_by_own_file(const std::optional<Identity>& refused_by, Where where) {
  if (refused_by && holder_of(*refused_by) != nullptr) raise_error(kFileAlreadyOpen, where);
}

// After opening: the handle must be a regular file that is not open in a conflicting mode (the
// entry may have changed since it was checked), and no other program may hold a lock against it.
// A lock that the host cannot take at all (a file system without locks) is no refusal. On a
// failure the handle is closed.
void settle_handle(Handle handle, bool writes, LockKind lock, EntryFacts& facts, Where where) {
  auto fail = [handle, where](int number, int host_error) {
    host().close(handle);
    raise_error_from_host(number, host_error, where);
  };
  if (const int error = uninterrupted([&] { return host().describe(handle, facts); });
      error != 0) {
    fail(host().errors().number_for(error, HostCall::open_existing), error);
  }
  if (facts.kind != EntryKind::regular) fail(kPathFileAccessError, 0);
  try {
    check_same_identity(facts, writes, where);
  } catch (...) {
    host().close(handle);
    throw;
  }
  if (const int error = uninterrupted([&] { return host().lock(handle, lock); });
      host().errors().is_lock_conflict(error)) {
    fail(kPermissionDenied, error);
  }
}

void install(int n, std::unique_ptr<Record> r) {
  table[n] = std::move(r);
  register_closer();
}

// The ways byte access asks the host for a file, tried in order until one is granted.
struct Attempt {
  Access access;
  bool read;
  bool write;
};
// Reading and writing, else writing only, else reading only.
constexpr std::array kReadAndWrite{Attempt{Access::read_write, true, true},
                                   Attempt{Access::write, false, true},
                                   Attempt{Access::read, true, false}};
// Reading only, else writing only: a file that can be read gets no writer, and one that cannot is
// held as the order above would hold it.
constexpr std::array kReadOnly{Attempt{Access::read, true, false},
                               Attempt{Access::write, false, true}};

// An open takes memory for the name and the record, all of it before the host opens the file: no
// handle is left open by a failure. Exhausted memory is error 7 at the open's call.
void open_for_bytes(const ByteString& name, int n, std::span<const Attempt> attempts,
                    Where where) try {
  const FullName full = make_full_name(name, where);
  check_free_number(n, where);
  if (full.device == Device::pipe) raise_error(kFeatureRemoved, where);
  if (full.device != Device::none) raise_error(kBadFileMode, where);
  check_same_name(full.text, false, where);
  auto r = std::make_unique<Record>();
  r->full_name = full.text;

  const HostEntry entry = find_on_host(full, where);
  if (!entry.exists) raise_error(kFileNotFound, where);
  EntryFacts facts;
  if (const int error = uninterrupted(
          [&] { return host().look_up(entry.folder.get(), entry.name, true, facts); });
      error != 0) {
    raise_host_error(error, HostCall::open_existing, where);
  }
  check_entry(facts, false, where);
  // A file open for byte access under another number is shared for reading only: two handles
  // that write one file would each keep bytes in a buffer the other does not see.
  const bool shared = holder_of(facts.identity) != nullptr;

  const HostErrors& errors = host().errors();
  Handle handle = kNoHandle;
  Attempt used{};
  int refusal = 0;
  std::optional<Identity> refused_by;
  for (const Attempt& attempt : attempts) {
    if (attempt.write && (!facts.has_write_bit || shared)) continue;
    const int error = uninterrupted([&] {
      return host().open_file(entry.folder.get(), entry.name, attempt.access, false, handle,
                              refused_by);
    });
    if (error == 0) {
      used = attempt;
      break;
    }
    if (!errors.is_access_refusal(error)) raise_host_error(error, HostCall::open_existing, where);
    if (!errors.is_lock_conflict(refusal)) refusal = error;
    handle = kNoHandle;
  }
  // Refused in every access: 70 when another holder's lock or share was against one of them.
  if (handle == kNoHandle) {
    const bool locked = errors.is_lock_conflict(refusal);
    if (locked) check_refused_by_own_file(refused_by, where);
    raise_error_from_host(locked ? kPermissionDenied : kPathFileAccessError, refusal, where);
  }
  settle_handle(handle, used.write, LockKind::shared, facts, where);
  // Only a hint: a host that does not take it reads the file all the same.
  static_cast<void>(host().advise_sequential(handle));

  r->mode = Mode::binary;
  r->handle = handle;
  r->has_identity = true;
  r->identity = facts.identity;
  r->can_read = used.read;
  r->can_write = used.write;
  install(n, std::move(r));
} catch (const std::bad_alloc&) {
  raise_error(kOutOfMemory, where);
}

}  // namespace

void open_binary(const ByteString& name, int n, Where where) {
  open_for_bytes(name, n, kReadAndWrite, where);
}

void open_binary_to_read(const ByteString& name, int n, Where where) {
  open_for_bytes(name, n, kReadOnly, where);
}

void open_output(const ByteString& name, int n, Where where) try {
  const FullName full = make_full_name(name, where);
  check_free_number(n, where);
  auto r = std::make_unique<Record>();
  r->mode = Mode::output;
  r->full_name = full.text;
  switch (full.device) {
    case Device::none:
      break;
    case Device::kybd:
      raise_error(kBadFileMode, where);
    case Device::pipe:
      raise_error(kFeatureRemoved, where);
    case Device::scrn:
    case Device::cons:
      check_same_name(full.text, true, where);
      if (const int error =
              uninterrupted([&] { return host().open_standard_output(r->handle); });
          error != 0) {
        raise_host_error(error, HostCall::create, where);
      }
      r->device = true;
      install(n, std::move(r));
      return;
    default:  // printers and serial ports: there are none
      raise_error(kDeviceUnavailable, where);
  }
  check_same_name(full.text, true, where);

  const HostEntry entry = find_on_host(full, where);
  EntryFacts facts;
  // An entry the host cannot describe here meets its verdict at the open.
  if (entry.exists && uninterrupted([&] {
        return host().look_up(entry.folder.get(), entry.name, true, facts);
      }) == 0) {
    check_entry(facts, true, where);
    if (!facts.has_write_bit) raise_error(kPathFileAccessError, where);
  }
  Handle handle = kNoHandle;
  std::optional<Identity> refused_by;
  if (const int error = uninterrupted([&] {
        return host().open_file(entry.folder.get(), entry.name, Access::write, true, handle,
                                refused_by);
      });
      error != 0) {
    if (host().errors().is_lock_conflict(error)) check_refused_by_own_file(refused_by, where);
    raise_host_error(error, HostCall::create, where);
  }
  settle_handle(handle, true, LockKind::exclusive, facts, where);

  r->handle = handle;
  r->has_identity = true;
  r->identity = facts.identity;
  r->alone = true;
  install(n, std::move(r));
} catch (const std::bad_alloc&) {
  raise_error(kOutOfMemory, where);
}

void reopen_binary(int n, Where where) {
  Record* r = find(n);
  if (r == nullptr) raise_error(kBadFileNameOrNumber, where);
  if (r->mode != Mode::output) raise_error(kBadFileMode, where);
  if (r->device) {
    // A device word is closed, and then refused byte access.
    close_file(n, where);
    raise_error(kBadFileMode, where);
  }
  // Emptied as the close of writing mode empties it; a refusal closes the file and frees the
  // number, as that close does.
  if (const int error = uninterrupted([&] { return host().cut(r->handle, 0); }); error != 0) {
    r->mode = Mode::binary;  // not to be cut a second time
    release_handle(*r);
    table[n].reset();
    raise_host_error(error, HostCall::close, where);
  }
  r->mode = Mode::binary;
  r->can_read = false;
  r->can_write = true;
  r->position = 0;
}

void close_file(int n, Where where) {
  Record* r = find(n);
  if (r == nullptr) return;
  if (r->mode == Mode::binary && r->write_length > 0) {
    const int error = write_out(*r, 0, false);
    if (error != 0) {
      release_handle(*r);
      table[n].reset();
      raise_host_error(error, HostCall::write, where);
    }
  }
  const int error = release_handle(*r);
  table[n].reset();
  if (error != 0) raise_host_error(error, HostCall::close, where);
}

void close_all(EndKind) {
  // Every end writes every byte: what the program wrote before a failure or a stop signal is part
  // of the output as much as at a normal end.
  for (int n = 1; n <= kMaxFileNumber; ++n) {
    Record* r = table[n].get();
    if (r == nullptr) continue;
    if (r->mode == Mode::binary && r->write_length > 0) write_out(*r, 0, false);
    release_handle(*r);
    table[n].reset();
  }
}

void get_byte(int n, ByteString& buffer, Where where) {
  Record& r = byte_access(n, where);
  if (buffer.empty()) return;
  if (fill(r, where) == 0) {
    buffer.set_byte(0x00);
    return;
  }
  buffer.set_byte(static_cast<std::uint8_t>(r.read_buffer[r.position - r.read_start]));
  ++r.position;
  check_position(r, where);
}

void put_bytes(int n, const ByteString& data, Where where) {
  Record& r = byte_access(n, where);
  write_at_position(n, r, data.view(), where);
}

void put_bytes_at(int n, std::int32_t position, const ByteString& data, Where where) {
  Record& r = byte_access(n, where);
  if (position <= 0) raise_error(kBadRecordNumber, where);
  if (!data.empty() && !r.can_write) raise_error(kPathFileAccessError, where);
  r.position = static_cast<std::int64_t>(position) - 1;
  write_at_position(n, r, data.view(), where);
}

std::int32_t last_position(int n, Where where) {
  Record* r = find(n);
  if (r == nullptr) raise_error(kBadFileNameOrNumber, where);
  if (r->mode != Mode::binary) return 0;
  return static_cast<std::int32_t>(std::min(r->position, kMaxPosition));
}

bool at_end(int n, Where where) {
  Record& r = byte_access(n, where);
  if (r.can_read) return fill(r, where) == 0;
  // A file open for writing only: its length is what the host has plus what is pending.
  EntryFacts facts;
  if (const int error = uninterrupted([&] { return host().describe(r.handle, facts); });
      error != 0) {
    raise_host_error(error, HostCall::read, where);
  }
  return r.position >= std::max<std::int64_t>(facts.size, r.write_end());
}

std::string_view read_ahead(int n, Where where) {
  Record& r = byte_access(n, where);
  // A file open for writing only has nothing to read at its end, as at_end says; before its end
  // the read is refused.
  if (!r.can_read && at_end(n, where)) return {};
  std::size_t count = fill(r, where);
  if (count == 0) return {};
  if (r.position == kMaxPosition) {
    // The next byte carries the position past the largest one.
    ++r.position;
    raise_error(kBadRecordNumber, where);
  }
  count = std::min(count, static_cast<std::size_t>(kMaxPosition - r.position));
  return {r.read_buffer + (r.position - r.read_start), count};
}

void advance(int n, std::size_t count, Where where) {
  Record& r = byte_access(n, where);
  r.position += static_cast<std::int64_t>(count);
  check_position(r, where);
}

std::span<char> write_room(int n, Where where) {
  Record& r = byte_access(n, where);
  return room(n, r, where);
}

void commit(int n, std::size_t count, Where where) {
  Record& r = byte_access(n, where);
  take(r, count, where);
}

std::span<char> write_room_with_back(int n, std::size_t back, std::size_t want, Where where) {
  Record& r = byte_access(n, where);
  const std::span<char> space = room(n, r, where, want);
  // Bytes before the position that the buffer holds are bytes the program wrote: the buffer holds
  // a run of written bytes and the position lies within it or at its end.
  if (static_cast<std::size_t>(r.position - r.write_start) < back || r.read_length > 0) return {};
  return {space.data() - back, space.size() + back};
}

std::size_t read_into(int n, std::span<char> to, Where where) {
  Record& r = byte_access(n, where);
  if (to.empty()) return 0;
  // Bytes that the read buffer holds, and any file with bytes waiting to be written, go through
  // the read buffer, which merges the two.
  if ((r.position >= r.read_start && r.position < r.read_end()) || r.write_length > 0 ||
      !r.can_read) {
    std::size_t done = 0;
    while (done < to.size()) {
      const std::string_view held = read_ahead(n, where);
      if (held.empty()) break;
      const std::size_t count = std::min(held.size(), to.size() - done);
      std::memcpy(to.data() + done, held.data(), count);
      advance(n, count, where);
      done += count;
    }
    return done;
  }
  check_signals();
  // Up to the largest position; past it, one byte more, which then fails.
  const bool last = r.position >= kMaxPosition;
  const std::size_t want =
      last ? 1 : std::min(to.size(), static_cast<std::size_t>(kMaxPosition - r.position));
  const std::size_t got = read_host(r, to.data(), want, where);
  r.position += static_cast<std::int64_t>(got);
  check_position(r, where);
  return got;
}

}  // namespace morvanel
