#include "files/names.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <string_view>

#include "files/host_errors.h"

namespace morvanel {
namespace {

constexpr std::size_t kMaxFullName = 128;
constexpr std::size_t kMaxBase = 8;
constexpr std::size_t kMaxExtension = 3;

char upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

std::string upper(std::string_view s) {
  std::string u(s);
  for (char& c : u) c = upper(c);
  return u;
}

bool is_separator(char c) { return c == '\\' || c == '/'; }

bool is_forbidden(char c) {
  const auto b = static_cast<unsigned char>(c);
  if (b < 0x20) return true;
  constexpr std::string_view kForbidden = "\"+,:;<=>[]|";
  return kForbidden.find(c) != std::string_view::npos;
}

struct DeviceWord {
  std::string_view word;
  Device device;
};
constexpr std::array kDeviceWords{
    DeviceWord{"KYBD", Device::kybd}, DeviceWord{"SCRN", Device::scrn},
    DeviceWord{"CONS", Device::cons}, DeviceWord{"COM1", Device::com1},
    DeviceWord{"COM2", Device::com2}, DeviceWord{"LPT1", Device::lpt1},
    DeviceWord{"LPT2", Device::lpt2}, DeviceWord{"LPT3", Device::lpt3},
    DeviceWord{"PIPE", Device::pipe},
};

// The folders of the process's working directory, as the host spells them.
std::vector<std::string> current_folders(Where where) {
  std::string buffer(256, '\0');
  while (getcwd(buffer.data(), buffer.size()) == nullptr) {
    if (errno != ERANGE) raise_host_error(errno, HostCall::lookup, where);
    buffer.resize(buffer.size() * 2);
  }
  buffer.resize(buffer.find('\0'));
  std::vector<std::string> folders;
  std::size_t start = 0;
  while (start < buffer.size()) {
    std::size_t end = buffer.find('/', start);
    if (end == std::string::npos) end = buffer.size();
    if (end > start) folders.push_back(buffer.substr(start, end - start));
    start = end + 1;
  }
  return folders;
}

// One typed component after the rules, in the typed spelling (not upper-cased). Raises 64.
std::string shape_component(std::string_view typed, Where where) {
  if (typed.front() == '.') raise_error(kBadFileName, where);  // "...", ".profile"
  std::string shaped;
  std::size_t base = 0;
  std::size_t extension = 0;
  bool dot = false;
  for (char c : typed) {
    if (is_forbidden(c)) raise_error(kBadFileName, where);
    if (c == '.') {
      if (dot) raise_error(kBadFileName, where);
      dot = true;
      shaped += c;
    } else if (!dot && base < kMaxBase) {
      shaped += c;
      ++base;
    } else if (!dot) {
      // A ninth character: it begins the extension.
      dot = true;
      shaped += '.';
      shaped += c;
      extension = 1;
    } else if (extension < kMaxExtension) {
      shaped += c;
      ++extension;
    }
  }
  return shaped;
}

bool same_ignoring_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (upper(a[i]) != upper(b[i])) return false;
  }
  return true;
}

std::string joined(const std::string& folder, const std::string& entry) {
  return folder == "/" ? "/" + entry : folder + "/" + entry;
}

// The entry of `folder` that a typed component names: the typed spelling when it exists, else the
// first entry in byte order that is equal to it ignoring case. Empty when there is none.
std::string find_entry(const std::string& folder, const std::string& typed, Where where) {
  struct stat st;
  if (lstat(joined(folder, typed).c_str(), &st) == 0) return typed;
  DIR* dir = opendir(folder.c_str());
  if (dir == nullptr) raise_host_error(errno, HostCall::lookup, where);
  std::string best;
  errno = 0;
  while (const dirent* entry = readdir(dir)) {
    const std::string_view entry_name = entry->d_name;
    if (same_ignoring_case(entry_name, typed) && (best.empty() || entry_name < best)) {
      best = entry_name;
    }
  }
  const int read_error = errno;
  closedir(dir);
  if (read_error != 0) raise_host_error(read_error, HostCall::lookup, where);
  return best;
}

bool is_folder(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

FullName make_full_name(const ByteString& name, Where where) {
  const std::string_view typed = name.view();
  if (typed.empty()) raise_error(kBadFileNameOrNumber, where);
  const std::string upper_name = upper(typed);

  FullName full;
  if (upper_name.size() >= 5 && upper_name[4] == ':') {
    for (const DeviceWord& d : kDeviceWords) {
      if (std::string_view(upper_name).substr(0, 4) == d.word) {
        full.device = d.device;
        full.text = upper_name.substr(0, 5);
        return full;
      }
    }
  }

  std::string_view rest = typed;
  if (rest.size() >= 2 && rest[1] == ':') {
    if (upper(rest[0]) != 'C') raise_error(kDeviceUnavailable, where);
    rest.remove_prefix(2);
  }
  if (rest.empty() || !is_separator(rest.front())) {
    full.components = current_folders(where);
    full.typed_from = full.components.size();
  }

  // The text after the last separator is the last component, where wildcards are not allowed.
  std::size_t last_start = 0;
  for (std::size_t i = 0; i < rest.size(); ++i) {
    if (is_separator(rest[i])) last_start = i + 1;
  }
  const std::string_view last = rest.substr(last_start);
  if (last.find_first_of("*?") != std::string_view::npos) raise_error(kBadFileName, where);
  full.names_folder = last.empty() || last == "." || last == "..";

  std::size_t start = 0;
  while (start <= rest.size()) {
    std::size_t end = start;
    while (end < rest.size() && !is_separator(rest[end])) ++end;
    const std::string_view component = rest.substr(start, end - start);
    start = end + 1;
    if (component.empty() || component == ".") continue;
    if (component == "..") {
      if (full.components.empty()) raise_error(kBadFileName, where);
      full.components.pop_back();
      full.typed_from = std::min(full.typed_from, full.components.size());
      continue;
    }
    full.components.push_back(shape_component(component, where));
  }

  full.text = "C:\\";
  std::size_t host_folders_length = 0;
  for (std::size_t i = 0; i < full.components.size(); ++i) {
    if (i > 0) full.text += '\\';
    full.text += upper(full.components[i]);
    if (i < full.typed_from) host_folders_length += full.components[i].size() + 1;
  }
  if (full.text.size() - host_folders_length > kMaxFullName) raise_error(kBadFileName, where);
  return full;
}

HostPath find_on_host(const FullName& name, Where where) {
  std::string path = "/";
  const std::size_t count = name.components.size();
  for (std::size_t i = 0; i < name.typed_from; ++i) path = joined(path, name.components[i]);
  if (name.typed_from > 0 && !is_folder(path)) raise_error(kPathNotFound, where);
  for (std::size_t i = name.typed_from; i < count; ++i) {
    const bool last = i + 1 == count;
    std::string entry = find_entry(path, name.components[i], where);
    if (entry.empty()) {
      if (!last || name.names_folder) raise_error(kPathNotFound, where);
      return HostPath{joined(path, name.components[i]), false};
    }
    path = joined(path, entry);
    if ((!last || name.names_folder) && !is_folder(path)) raise_error(kPathNotFound, where);
  }
  return HostPath{path, true};
}

}  // namespace morvanel
