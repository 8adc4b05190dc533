// The host of the file layer on Windows.
//
// Windows opens files by path, not in an open folder, so a folder handle here is the folder's
// full path in the host's long form ("\\?\C:\Users\ann", which no length limit and no device name
// applies to), and a name is found by joining it to that path. Paths are UTF-16 on the host and
// UTF-8 above this file: each name is converted here, at the boundary.
//
// A name reaches the disk as Windows' own path rules make it for an ordinary program, which the
// long form would otherwise bypass: without the dots and blanks at its end ("A." and "A " are the
// file "A"), so that no name is made that other programs cannot open or delete. A name of nothing
// but dots and blanks is no name.
//
// Windows' reserved device names (CON, PRN, AUX, NUL, CONIN$, CONOUT$, COM1 to COM9, LPT1 to
// LPT9, and COM and LPT with a superscript ¹, ² or ³; with or without an extension) are never
// opened: such an entry is described as no regular file, and opening it is refused as access to
// it is, so the layer refuses it as a name it cannot open as a file.
//
// The share mode of the open is the lock (the lock call takes nothing more): a file open for byte
// access shares reading and writing with other holders (so that it can be opened for byte access
// under another number too), a file opened in writing mode shares nothing. Another program that
// holds the file open against the access asked for makes the open fail with a sharing violation.
#include <windows.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "files/host.h"

namespace morvanel {
namespace {

// UTF-8 to UTF-16; false for text that is no well-formed UTF-8.
bool to_wide(std::string_view text, std::wstring& wide) {
  wide.clear();
  if (text.empty()) return true;
  const int length = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(),
                                         static_cast<int>(text.size()), nullptr, 0);
  if (length <= 0) return false;
  wide.resize(static_cast<std::size_t>(length));
  MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), static_cast<int>(text.size()),
                      wide.data(), length);
  return true;
}

// UTF-16 to UTF-8. A name that is no well-formed UTF-16 (a lone surrogate) gets a byte that no
// UTF-8 holds, so that it is a name no one can type.
std::string to_utf8(std::wstring_view wide) {
  if (wide.empty()) return {};
  const int length = WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, wide.data(),
                                         static_cast<int>(wide.size()), nullptr, 0, nullptr,
                                         nullptr);
  if (length <= 0) return "\xFF";
  std::string text(static_cast<std::size_t>(length), '\0');
  WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, wide.data(), static_cast<int>(wide.size()),
                      text.data(), length, nullptr, nullptr);
  return text;
}

int last_error() {
  const DWORD error = GetLastError();
  return error == 0 ? static_cast<int>(ERROR_GEN_FAILURE) : static_cast<int>(error);
}

char upper_ascii(wchar_t c) {
  return (c >= L'a' && c <= L'z') ? static_cast<char>(c - L'a' + 'A') : static_cast<char>(c);
}

// Whether a name is one of Windows' reserved device names, whatever its case and extension (and
// the blanks Windows ignores before the dot).
bool is_reserved_device(std::wstring_view name) {
  std::wstring_view base = name.substr(0, name.find(L'.'));
  while (!base.empty() && base.back() == L' ') base.remove_suffix(1);
  auto is = [&](std::string_view word) {
    if (base.size() != word.size()) return false;
    for (std::size_t i = 0; i < word.size(); ++i) {
      if (base[i] > 0x7F || upper_ascii(base[i]) != word[i]) return false;
    }
    return true;
  };
  for (std::string_view word : {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"}) {
    if (is(word)) return true;
  }
  if (base.size() != 4) return false;
  const wchar_t number = base[3];
  base.remove_suffix(1);
  const bool port = is("COM") || is("LPT");
  return port && ((number >= L'1' && number <= L'9') || number == L'\u00B9' ||
                  number == L'\u00B2' || number == L'\u00B3');
}

// The name that reaches the disk for a name of the layer's: UTF-16, without the dots and blanks
// at its end. ERROR_INVALID_NAME when it is no UTF-8, or nothing is left.
int disk_name(const std::string& name, std::wstring& wide) {
  if (!to_wide(name, wide)) return ERROR_INVALID_NAME;
  while (!wide.empty() && (wide.back() == L'.' || wide.back() == L' ')) wide.pop_back();
  return wide.empty() ? ERROR_INVALID_NAME : 0;
}

// The length of the root of a long-form path: "\\?\C:\" or "\\?\UNC\server\share\".
std::size_t root_length(const std::wstring& path) {
  if (path.starts_with(L"\\\\?\\UNC\\")) {
    // \\?\UNC\server\share\ : up to the separator after the share.
    std::size_t at = path.find(L'\\', 8);
    if (at == std::wstring::npos) return path.size();
    at = path.find(L'\\', at + 1);
    return at == std::wstring::npos ? path.size() : at + 1;
  }
  if (path.starts_with(L"\\\\?\\")) return path.size() >= 7 ? 7 : path.size();  // the drive, its colon, its separator
  return path.size() >= 3 ? 3 : path.size();
}

// A full path in the long form, without a separator at its end except at the root.
std::wstring long_form(std::wstring path) {
  if (path.starts_with(L"\\\\?\\")) {
    // already in it
  } else if (path.starts_with(L"\\\\")) {
    path = L"\\\\?\\UNC\\" + path.substr(2);
  } else {
    path = L"\\\\?\\" + path;
  }
  while (path.size() > 1 && path.back() == L'\\' && path.size() > root_length(path)) {
    path.pop_back();
  }
  return path;
}


// The path of the entry `name` in the folder `folder`.
std::wstring joined(const std::wstring& folder, const std::wstring& name) {
  if (!folder.empty() && folder.back() == L'\\') return folder + name;
  return folder + L'\\' + name;
}

// The folder above; the root is its own.
std::wstring parent_of(const std::wstring& folder) {
  const std::size_t root = root_length(folder);
  if (folder.size() <= root) return folder;
  const std::size_t slash = folder.find_last_of(L'\\');
  if (slash == std::wstring::npos || slash + 1 <= root) return folder.substr(0, root);
  return folder.substr(0, slash);
}

void fill_facts(const BY_HANDLE_FILE_INFORMATION& info, EntryFacts& facts) {
  facts.kind = (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) ? EntryKind::folder
               : (info.dwFileAttributes & FILE_ATTRIBUTE_DEVICE) ? EntryKind::other
                                                                  : EntryKind::regular;
  facts.size = static_cast<std::int64_t>((static_cast<std::uint64_t>(info.nFileSizeHigh) << 32) |
                                         info.nFileSizeLow);
  facts.identity = Identity{info.dwVolumeSerialNumber,
                            (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) |
                                info.nFileIndexLow};
  facts.has_write_bit = (info.dwFileAttributes & FILE_ATTRIBUTE_READONLY) == 0;
}

// What the entry at a path is, its identity included: opened for no access at all, which no
// share mode of another holder refuses.
int facts_of_path(const std::wstring& path, bool follow_link, EntryFacts& facts) {
  const DWORD flags = FILE_FLAG_BACKUP_SEMANTICS | (follow_link ? 0 : FILE_FLAG_OPEN_REPARSE_POINT);
  const HANDLE h = CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                               nullptr, OPEN_EXISTING, flags, nullptr);
  if (h == INVALID_HANDLE_VALUE) return last_error();
  BY_HANDLE_FILE_INFORMATION info{};
  const bool described = GetFileInformationByHandle(h, &info) != 0;
  const int error = described ? 0 : last_error();
  CloseHandle(h);
  if (!described) return error;
  fill_facts(info, facts);
  if (!follow_link && (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
    facts.kind = EntryKind::other;
  }
  return 0;
}

struct Slot {
  bool used = false;
  bool folder = false;
  std::wstring path;              // folders
  HANDLE handle = nullptr;        // files and the standard output
  bool disk = false;              // a file on a disk, read and written at offsets
};

// The host's error codes (GetLastError values) and what the file layer makes of them.
constexpr HostErrorCode kErrorCodes[] = {
    // A file that must exist, a folder of a path, an open file's name gone from under it.
    {ERROR_FILE_NOT_FOUND, kPathFileAccessError, kMissing | kNoFolder, kPathNotFound,
     kFileNotFound},
    {ERROR_PATH_NOT_FOUND, kPathNotFound, kNoFolder},
    {ERROR_DIRECTORY, kPathNotFound, kNoFolder},
    {ERROR_BAD_PATHNAME, kPathNotFound},
    {ERROR_INVALID_NAME, kBadFileName},
    {ERROR_FILENAME_EXCED_RANGE, kBadFileName},
    {ERROR_TOO_MANY_OPEN_FILES, kTooManyFiles},
    // No room: for a new entry when opening, for the data later.
    {ERROR_DISK_FULL, kDiskFull, 0, kTooManyFiles},
    {ERROR_HANDLE_DISK_FULL, kDiskFull, 0, kTooManyFiles},
    {ERROR_FILE_TOO_LARGE, kDiskFull, 0, kPathFileAccessError},
    // Another program holds the file open or locked against this access. The share mode is
    // checked at the open itself: a sharing violation is a refusal of that access, and a narrower
    // one may still be granted.
    {ERROR_SHARING_VIOLATION, kPermissionDenied, kLockConflict | kAccessRefusal},
    {ERROR_LOCK_VIOLATION, kPermissionDenied, kLockConflict | kAccessRefusal},
    // A write-protected disk.
    {ERROR_WRITE_PROTECT, kPermissionDenied, kAccessRefusal},
    {ERROR_ACCESS_DENIED, kPathFileAccessError, kUnlistable | kAccessRefusal},
    {ERROR_INVALID_HANDLE, kPathFileAccessError},
    {ERROR_INVALID_DRIVE, kDeviceUnavailable},
    {ERROR_BAD_UNIT, kDeviceUnavailable},
    {ERROR_DEV_NOT_EXIST, kDeviceUnavailable},
    {ERROR_BAD_NETPATH, kDeviceUnavailable},
    {ERROR_NOT_READY, kDiskNotReady},
    {ERROR_UNRECOGNIZED_MEDIA, kDiskMediaError},
    {ERROR_NOT_DOS_DISK, kDiskMediaError},
    {ERROR_WRONG_DISK, kDiskMediaError},
    {ERROR_OUT_OF_PAPER, kOutOfPaper},
    {ERROR_WRITE_FAULT, kDeviceFault},
    {ERROR_READ_FAULT, kDeviceIoError},
    {ERROR_CRC, kDeviceIoError},
    {ERROR_SEEK, kDeviceIoError},
    {ERROR_SECTOR_NOT_FOUND, kDeviceIoError},
    {ERROR_GEN_FAILURE, kDeviceIoError},
    {ERROR_IO_DEVICE, kDeviceIoError},
    {ERROR_NOT_ENOUGH_MEMORY, kOutOfMemory},
    {ERROR_OUTOFMEMORY, kOutOfMemory},
};
constexpr int kBadPositions[] = {ERROR_NEGATIVE_SEEK, ERROR_SEEK_ON_DEVICE,
                                 ERROR_INVALID_PARAMETER};
// Windows' calls are not interrupted: the interrupted code is one that no call gives.
constexpr HostErrors kErrors{kErrorCodes, kBadPositions, -1, ERROR_DISK_FULL};

class WindowsHost final : public Host {
 public:
  const HostErrors& errors() const override { return kErrors; }

  char current_drive() override {
    std::wstring path;
    if (current_directory(path) != 0 || path.size() < 2 || path[1] != L':') return 'C';
    return upper_ascii(path[0]);
  }

  bool has_drive(char letter) override {
    if (letter < 'A' || letter > 'Z') return false;
    return (GetLogicalDrives() >> (letter - 'A')) & 1;
  }

  int open_drive_root(char letter, Handle& folder) override {
    std::wstring path;
    if (const int error = drive_folder(letter, path); error != 0) return error;
    return new_folder(path.substr(0, root_length(path)), folder);
  }

  int open_drive_working_folder(char letter, Handle& folder) override {
    std::wstring path;
    if (const int error = drive_folder(letter, path); error != 0) return error;
    return new_folder(path, folder);
  }

  int drive_working_path(char letter, std::string& path) override {
    std::wstring folder;
    if (const int error = drive_folder(letter, folder); error != 0) return error;
    path.clear();
    for (wchar_t& c : folder) {
      if (c == L'\\') c = L'/';
    }
    path = to_utf8(std::wstring_view(folder).substr(root_length(folder)));
    return 0;
  }

  int open_working_folder(Handle& folder) override {
    return open_drive_working_folder(current_drive(), folder);
  }
  int open_root_folder(Handle& folder) override {
    return open_drive_root(current_drive(), folder);
  }
  int working_path(std::string& path) override {
    return drive_working_path(current_drive(), path);
  }

  int open_folder(Handle folder, const std::string& name, Handle& opened) override {
    const Slot* from = folder_slot(folder);
    if (from == nullptr) return ERROR_INVALID_HANDLE;
    if (name == "..") return new_folder(parent_of(from->path), opened);
    if (name == ".") return new_folder(from->path, opened);
    std::wstring wide;
    if (const int error = disk_name(name, wide); error != 0) return error;
    if (is_reserved_device(wide)) return ERROR_ACCESS_DENIED;
    const std::wstring path = joined(from->path, wide);
    const DWORD attributes = GetFileAttributesW(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) return last_error();
    if (!(attributes & FILE_ATTRIBUTE_DIRECTORY)) return ERROR_DIRECTORY;
    return new_folder(path, opened);
  }

  int list_folder(Handle folder, std::vector<std::string>& names) override {
    const Slot* from = folder_slot(folder);
    if (from == nullptr) return ERROR_INVALID_HANDLE;
    WIN32_FIND_DATAW found{};
    const std::wstring pattern = joined(from->path, L"*");
    const HANDLE search = FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &found,
                                           FindExSearchNameMatch, nullptr, 0);
    names.clear();
    if (search == INVALID_HANDLE_VALUE) {
      const int error = last_error();
      return error == ERROR_FILE_NOT_FOUND ? 0 : error;  // a folder without entries
    }
    do {
      names.push_back(to_utf8(found.cFileName));
    } while (FindNextFileW(search, &found));
    const int error = GetLastError() == ERROR_NO_MORE_FILES ? 0 : last_error();
    FindClose(search);
    return error;
  }

  int look_up(Handle folder, const std::string& name, bool follow_link,
              EntryFacts& facts) override {
    const Slot* from = folder_slot(folder);
    if (from == nullptr) return ERROR_INVALID_HANDLE;
    std::wstring wide;
    if (name != ".") {
      if (const int error = disk_name(name, wide); error != 0) return error;
    }
    if (is_reserved_device(wide)) {
      // A device of the host's, never a file: described without being opened.
      facts = EntryFacts{};
      facts.kind = EntryKind::other;
      return 0;
    }
    const std::wstring path = name == "." ? from->path : joined(from->path, wide);
    const int error = facts_of_path(path, follow_link, facts);
    if (error != ERROR_ACCESS_DENIED) return error;
    // Entries that cannot be opened even for no access: what their attributes say.
    WIN32_FILE_ATTRIBUTE_DATA data{};
    if (!GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data)) return last_error();
    facts = EntryFacts{};
    facts.kind = (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) ? EntryKind::folder
                                                                     : EntryKind::regular;
    facts.size = static_cast<std::int64_t>(
        (static_cast<std::uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow);
    facts.has_write_bit = (data.dwFileAttributes & FILE_ATTRIBUTE_READONLY) == 0;
    return 0;
  }

  int open_file(Handle folder, const std::string& name, Access access, bool create, Handle& opened,
                std::optional<Identity>& refused_by) override {
    const Slot* from = folder_slot(folder);
    if (from == nullptr) return ERROR_INVALID_HANDLE;
    std::wstring wide;
    if (const int error = disk_name(name, wide); error != 0) return error;
    if (is_reserved_device(wide)) return ERROR_ACCESS_DENIED;
    const std::wstring path = joined(from->path, wide);
    // The file itself first, opened (or made) with no access to its bytes, which no share mode
    // refuses; then that very file with the access and the share asked for. Whatever another
    // program does to the name meanwhile, the second open is of the file the first one reached,
    // and a refusal can say which file refused.
    const HANDLE entry = CreateFileW(
        path.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
        nullptr, create ? OPEN_ALWAYS : OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (entry == INVALID_HANDLE_VALUE) return last_error();
    const DWORD desired = access == Access::read    ? GENERIC_READ
                          : access == Access::write ? GENERIC_WRITE
                                                    : GENERIC_READ | GENERIC_WRITE;
    // Writing mode (the only one that creates) shares nothing; byte access shares both ways.
    const DWORD share = create ? 0 : FILE_SHARE_READ | FILE_SHARE_WRITE;
    const DWORD flags = create ? 0 : FILE_FLAG_SEQUENTIAL_SCAN;
    const HANDLE h = ReOpenFile(entry, desired, share, flags);
    if (h == INVALID_HANDLE_VALUE) {
      const int error = last_error();
      BY_HANDLE_FILE_INFORMATION info{};
      if (GetFileInformationByHandle(entry, &info)) {
        EntryFacts facts;
        fill_facts(info, facts);
        refused_by = facts.identity;
      }
      CloseHandle(entry);
      return error;
    }
    CloseHandle(entry);
    Slot slot;
    slot.handle = h;
    slot.disk = GetFileType(h) == FILE_TYPE_DISK;
    opened = add(std::move(slot));
    return 0;
  }

  int open_standard_output(Handle& opened) override {
    HANDLE copy = nullptr;
    if (!DuplicateHandle(GetCurrentProcess(), GetStdHandle(STD_OUTPUT_HANDLE),
                         GetCurrentProcess(), &copy, 0, FALSE, DUPLICATE_SAME_ACCESS)) {
      return last_error();
    }
    Slot slot;
    slot.handle = copy;
    slot.disk = GetFileType(copy) == FILE_TYPE_DISK;
    opened = add(std::move(slot));
    return 0;
  }

  // The share mode taken at the open is the lock.
  int lock(Handle file, LockKind kind) override {
    static_cast<void>(kind);
    return file_slot(file) != nullptr ? 0 : static_cast<int>(ERROR_INVALID_HANDLE);
  }

  int describe(Handle handle, EntryFacts& facts) override {
    const Slot* slot = slot_of(handle);
    if (slot == nullptr) return ERROR_INVALID_HANDLE;
    if (slot->folder) return facts_of_path(slot->path, true, facts);
    if (!slot->disk) {
      facts = EntryFacts{};
      facts.kind = EntryKind::other;
      return 0;
    }
    BY_HANDLE_FILE_INFORMATION info{};
    if (!GetFileInformationByHandle(slot->handle, &info)) return last_error();
    fill_facts(info, facts);
    return 0;
  }

  int advise_sequential(Handle file) override {
    static_cast<void>(file);  // given at the open
    return 0;
  }

  int read_at(Handle file, char* to, std::size_t count, std::int64_t offset,
              std::size_t& done) override {
    const Slot* slot = file_slot(file);
    if (slot == nullptr) return ERROR_INVALID_HANDLE;
    OVERLAPPED at = at_offset(offset);
    DWORD got = 0;
    if (!ReadFile(slot->handle, to, chunk(count), &got, slot->disk ? &at : nullptr)) {
      const DWORD error = GetLastError();
      if (error != ERROR_HANDLE_EOF && error != ERROR_BROKEN_PIPE) return last_error();
      got = 0;
    }
    done = got;
    return 0;
  }

  int write_at(Handle file, const char* from, std::size_t count, std::int64_t offset,
               std::size_t& done) override {
    const Slot* slot = file_slot(file);
    if (slot == nullptr) return ERROR_INVALID_HANDLE;
    OVERLAPPED at = at_offset(offset);
    DWORD wrote = 0;
    if (!WriteFile(slot->handle, from, chunk(count), &wrote, slot->disk ? &at : nullptr)) {
      return last_error();
    }
    done = wrote;
    return 0;
  }

  // Space set aside by the file's allocation size, which leaves its length as it is.
  int reserve(Handle file, std::int64_t offset, std::int64_t length) override {
    const Slot* slot = file_slot(file);
    if (slot == nullptr) return ERROR_INVALID_HANDLE;
    FILE_ALLOCATION_INFO allocation{};
    allocation.AllocationSize.QuadPart = offset + length;
    if (!SetFileInformationByHandle(slot->handle, FileAllocationInfo, &allocation,
                                    sizeof allocation)) {
      return last_error();
    }
    return 0;
  }

  // The new length, and an allocation of no more than it: space set aside past it is given back.
  int cut(Handle file, std::int64_t length) override {
    const Slot* slot = file_slot(file);
    if (slot == nullptr) return ERROR_INVALID_HANDLE;
    FILE_END_OF_FILE_INFO end{};
    end.EndOfFile.QuadPart = length;
    if (!SetFileInformationByHandle(slot->handle, FileEndOfFileInfo, &end, sizeof end)) {
      return last_error();
    }
    FILE_ALLOCATION_INFO allocation{};
    allocation.AllocationSize.QuadPart = length;
    static_cast<void>(SetFileInformationByHandle(slot->handle, FileAllocationInfo, &allocation,
                                                 sizeof allocation));
    return 0;
  }

  int close(Handle handle) override {
    Slot* slot = slot_of(handle);
    if (slot == nullptr) return ERROR_INVALID_HANDLE;
    int error = 0;
    if (!slot->folder && !CloseHandle(slot->handle)) error = last_error();
    *slot = Slot{};
    return error;
  }

 private:
  static OVERLAPPED at_offset(std::int64_t offset) {
    OVERLAPPED at{};
    at.Offset = static_cast<DWORD>(static_cast<std::uint64_t>(offset) & 0xFFFFFFFFu);
    at.OffsetHigh = static_cast<DWORD>(static_cast<std::uint64_t>(offset) >> 32);
    return at;
  }

  // One transfer moves at most 1 GiB: a DWORD counts it.
  static DWORD chunk(std::size_t count) {
    return static_cast<DWORD>(count < (std::size_t{1} << 30) ? count : (std::size_t{1} << 30));
  }

  static int current_directory(std::wstring& path) {
    const DWORD length = GetCurrentDirectoryW(0, nullptr);
    if (length == 0) return last_error();
    path.assign(length, L'\0');
    const DWORD written = GetCurrentDirectoryW(length, path.data());
    if (written == 0 || written >= length) return last_error();
    path.resize(written);
    return 0;
  }

  // The current folder of a drive, in the long form: the process's own for its current drive,
  // the one Windows keeps for each other drive (its root when none is kept).
  int drive_folder(char letter, std::wstring& path) {
    if (!has_drive(letter)) return ERROR_INVALID_DRIVE;
    std::wstring current;
    if (const int error = current_directory(current); error != 0) return error;
    if (current.size() >= 2 && current[1] == L':' && upper_ascii(current[0]) == letter) {
      path = long_form(current);
      return 0;
    }
    const wchar_t drive[] = {static_cast<wchar_t>(letter), L':', L'\0'};
    const DWORD length = GetFullPathNameW(drive, 0, nullptr, nullptr);
    if (length == 0) return last_error();
    std::wstring full(length, L'\0');
    const DWORD written = GetFullPathNameW(drive, length, full.data(), nullptr);
    if (written == 0 || written >= length) return last_error();
    full.resize(written);
    path = long_form(full);
    return 0;
  }

  int new_folder(const std::wstring& path, Handle& opened) {
    Slot slot;
    slot.folder = true;
    slot.path = path;
    opened = add(std::move(slot));
    return 0;
  }

  Handle add(Slot slot) {
    slot.used = true;
    for (std::size_t i = 0; i < slots_.size(); ++i) {
      if (!slots_[i].used) {
        slots_[i] = std::move(slot);
        return static_cast<Handle>(i);
      }
    }
    slots_.push_back(std::move(slot));
    return static_cast<Handle>(slots_.size() - 1);
  }

  Slot* slot_of(Handle handle) {
    if (handle < 0 || static_cast<std::size_t>(handle) >= slots_.size()) return nullptr;
    Slot& slot = slots_[static_cast<std::size_t>(handle)];
    return slot.used ? &slot : nullptr;
  }
  Slot* folder_slot(Handle handle) {
    Slot* slot = slot_of(handle);
    return slot != nullptr && slot->folder ? slot : nullptr;
  }
  Slot* file_slot(Handle handle) {
    Slot* slot = slot_of(handle);
    return slot != nullptr && !slot->folder ? slot : nullptr;
  }

  std::vector<Slot> slots_;
};

}  // namespace

Host& platform_host() {
  static WindowsHost windows;
  return windows;
}

}  // namespace morvanel
