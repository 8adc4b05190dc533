#include "files/names.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <optional>
#include <string_view>

#include "failures/cp437.h"
#include "files/host.h"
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

std::vector<std::string> split_path(std::string_view path) {
  std::vector<std::string> folders;
  std::size_t start = 0;
  while (start < path.size()) {
    std::size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    if (end > start) folders.emplace_back(path.substr(start, end - start));
    start = end + 1;
  }
  return folders;
}

// The current folder or the root of a drive, open for finding names: fails as the host says.
Descriptor open_start(bool working, char drive, Where where) {
  Handle h = kNoHandle;
  const int error = uninterrupted([&] {
    return working ? host().open_drive_working_folder(drive, h) : host().open_drive_root(drive, h);
  });
  if (error != 0) raise_host_error(error, HostCall::lookup, where);
  return Descriptor(h);
}

// A folder of an open folder: the host's error when it cannot be opened.
int open_folder(const Descriptor& folder, const std::string& name, Descriptor& opened) {
  Handle h = kNoHandle;
  const int error = uninterrupted([&] { return host().open_folder(folder.get(), name, h); });
  if (error == 0) opened = Descriptor(h);
  return error;
}

EntryFacts facts_of(const Descriptor& folder, Where where) {
  EntryFacts facts;
  const int error = uninterrupted([&] { return host().describe(folder.get(), facts); });
  if (error != 0) raise_host_error(error, HostCall::lookup, where);
  return facts;
}

std::string identity_text(const Identity& identity) {
  constexpr std::string_view kDigits = "0123456789ABCDEF";
  std::string text = "\x01";
  for (const std::uint64_t value : {identity.device, identity.node}) {
    for (int shift = 60; shift >= 0; shift -= 4) text += kDigits[(value >> shift) & 0xF];
  }
  return text;
}

// The folders of the working folder each named by its identity, from the root. The names of the
// folders above the working folder are known only by listing each one; these need none.
std::vector<std::string> folders_by_identity(char drive, Where where) {
  const Identity root = facts_of(open_start(false, drive, where), where).identity;
  std::vector<std::string> folders;
  Descriptor folder = open_start(true, drive, where);
  for (;;) {
    const Identity identity = facts_of(folder, where).identity;
    if (identity == root) break;
    folders.push_back(identity_text(identity));
    Descriptor above;
    const int error = open_folder(folder, "..", above);
    if (error != 0) raise_host_error(error, HostCall::lookup, where);
    folder = std::move(above);
  }
  std::reverse(folders.begin(), folders.end());
  return folders;
}

// The folders of the process's working directory, as the host spells them. When a folder above
// it cannot be listed, so that the host cannot name the path, the folders are named by their
// identity instead, which tells folders apart as well as their names do.
std::vector<std::string> current_folders(char drive, Where where) {
  std::string path;
  const int error = uninterrupted([&] { return host().drive_working_path(drive, path); });
  if (error == 0) return split_path(path);
  if (host().errors().is_unlistable(error)) return folders_by_identity(drive, where);
  raise_host_error(error, HostCall::lookup, where);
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

// One case for matching names: Unicode's simple case folding (its mappings of status C and S),
// for every character that folds to the same letter as one that code page 437 has. So each
// letter of the code page meets its other case whether or not the code page has that too (ï Ï,
// è È, ÿ Ÿ, ƒ Ƒ, π Π, ω Ω), and the other characters Unicode folds onto it (the Kelvin sign
// onto k, ſ onto s, ς onto σ, ϑ and ϴ onto θ, the micro sign µ and Μ onto μ, ẞ onto ß). No other
// character can be folded to one of these, so every other character may stay as it is.
char32_t folded(char32_t c) {
  if (c >= U'A' && c <= U'Z') return c + 0x20;
  if (c >= 0xC0 && c <= 0xDE && c != 0xD7) return c + 0x20;     // À to Þ, not ×
  if (c >= 0x391 && c <= 0x3AB && c != 0x3A2) return c + 0x20;  // Α to Ϋ
  struct Fold {
    char32_t from;
    char32_t to;
  };
  constexpr std::array kFolds{
      Fold{0x00B5, 0x03BC},  // µ micro sign: μ
      Fold{0x0178, 0x00FF},  // Ÿ: ÿ
      Fold{0x017F, 0x0073},  // ſ long s: s
      Fold{0x0191, 0x0192},  // Ƒ: ƒ
      Fold{0x03C2, 0x03C3},  // ς final sigma: σ
      Fold{0x03D1, 0x03B8},  // ϑ theta symbol: θ
      Fold{0x03D5, 0x03C6},  // ϕ phi symbol: φ
      Fold{0x03D6, 0x03C0},  // ϖ pi symbol: π
      Fold{0x03F4, 0x03B8},  // ϴ capital theta symbol: θ
      Fold{0x03F5, 0x03B5},  // ϵ lunate epsilon: ε
      Fold{0x1E9E, 0x00DF},  // ẞ capital sharp s: ß (which folds to ss only in full)
      Fold{0x2126, 0x03C9},  // Ω ohm sign: ω
      Fold{0x212A, 0x006B},  // K kelvin sign: k
      Fold{0x212B, 0x00E5},  // Å angstrom sign: å
  };
  for (const Fold& f : kFolds) {
    if (f.from == c) return f.to;
  }
  return c;
}

// The entry of `folder` that a typed component names: its host spelling when that exists, else
// the first entry in byte order that is equal to it in one case. None when there is none, or when
// the folder cannot be listed.
std::optional<std::string> find_entry(const Descriptor& folder, std::string_view typed,
                                      Where where) {
  std::string spelled = cp437_text_to_utf8(typed);
  EntryFacts facts;
  const int error =
      uninterrupted([&] { return host().look_up(folder.get(), spelled, false, facts); });
  if (error == 0) return spelled;
  // A folder not entered.
  if (!host().errors().is_missing(error)) raise_host_error(error, HostCall::lookup, where);
  std::vector<std::string> entries;
  const int list_error = uninterrupted([&] { return host().list_folder(folder.get(), entries); });
  if (host().errors().is_unlistable(list_error)) return std::nullopt;  // may be entered, not listed
  if (list_error != 0) raise_host_error(list_error, HostCall::lookup, where);
  std::optional<std::string> best;
  for (const std::string& entry_name : entries) {
    if (best && entry_name >= *best) continue;
    if (same_in_either_case(typed, entry_name)) best = entry_name;
  }
  return best;
}

// Opens a folder on the way: 76 when the entry is missing or not a folder.
Descriptor enter(const Descriptor& folder, const std::string& name, Where where) {
  Descriptor next;
  const int error = open_folder(folder, name, next);
  if (host().errors().is_no_folder(error)) raise_error_from_host(kPathNotFound, error, where);
  if (error != 0) raise_host_error(error, HostCall::lookup, where);
  return next;
}

// The steps of make_full_name, in the order it takes them.

// A device word ("SCRN:", whatever follows the colon): its device and its five characters. None
// for a name that is no device word.
std::optional<FullName> device_name(const std::string& upper_name) {
  if (upper_name.size() < 5 || upper_name[4] != ':') return std::nullopt;
  for (const DeviceWord& d : kDeviceWords) {
    if (std::string_view(upper_name).substr(0, 4) == d.word) {
      FullName full;
      full.device = d.device;
      full.text = upper_name.substr(0, 5);
      return full;
    }
  }
  return std::nullopt;
}

// The drive of a name: the letter of an "X:" in front, taken off `rest`, else the current drive.
// 68 for a drive the host does not have.
char take_drive(std::string_view& rest, Where where) {
  char drive = host().current_drive();
  if (rest.size() >= 2 && rest[1] == ':') {
    drive = upper(rest[0]);
    if (!host().has_drive(drive)) raise_error(kDeviceUnavailable, where);
    rest.remove_prefix(2);
  }
  return drive;
}

// A name that starts with a separator starts at the root.
bool starts_at_root(std::string_view rest) { return !rest.empty() && is_separator(rest.front()); }

// A name that does not start at the root starts with the folders of the drive's current folder,
// as the host spells them; the typed components follow them.
void start_in_working_folder(FullName& full, Where where) {
  full.components = current_folders(full.drive, where);
  full.typed_from = full.components.size();
  full.from_working_folder = true;
}

// Whether the name names a folder: its last component (the text after the last separator) is
// empty, "." or "..". The last component may hold no wildcard (64).
bool names_a_folder(std::string_view rest, Where where) {
  std::size_t last_start = 0;
  for (std::size_t i = 0; i < rest.size(); ++i) {
    if (is_separator(rest[i])) last_start = i + 1;
  }
  const std::string_view last = rest.substr(last_start);
  if (last.find_first_of("*?") != std::string_view::npos) raise_error(kBadFileName, where);
  return last.empty() || last == "." || last == "..";
}

// The typed components, after the rules, onto the components the name has so far: an empty one
// and "." are dropped, ".." removes the one before it (64 above the root; where that is a folder
// of the current folder, the host climbs above it), any other is shaped.
void add_typed_components(std::string_view rest, FullName& full, Where where) {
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
}

// "C:\" and the components joined by \, upper-cased. 64 when it passes 128 characters, not
// counting the folders of the current folder.
std::string full_name_text(const FullName& full, Where where) {
  std::string text{full.drive, ':', '\\'};
  std::size_t host_folders_length = 0;
  for (std::size_t i = 0; i < full.components.size(); ++i) {
    if (i > 0) text += '\\';
    text += upper(full.components[i]);
    if (i < full.typed_from) host_folders_length += full.components[i].size() + 1;
  }
  if (text.size() - host_folders_length > kMaxFullName) raise_error(kBadFileName, where);
  return text;
}

}  // namespace

FullName make_full_name(const ByteString& name, Where where) {
  const std::string_view typed = name.view();
  if (typed.empty()) raise_error(kBadFileNameOrNumber, where);
  if (std::optional<FullName> device = device_name(upper(typed))) return std::move(*device);

  FullName full;
  std::string_view rest = typed;
  full.drive = take_drive(rest, where);
  if (!starts_at_root(rest)) start_in_working_folder(full, where);
  const std::size_t working_folders = full.typed_from;
  full.names_folder = names_a_folder(rest, where);
  add_typed_components(rest, full, where);
  full.climb = working_folders - full.typed_from;
  full.text = full_name_text(full, where);
  return full;
}

bool same_in_either_case(std::string_view typed, std::string_view host_name) {
  for (const char byte : typed) {
    const std::optional<Utf8Character> c = first_utf8_character(host_name);
    if (!c) return false;
    const auto b = static_cast<std::uint8_t>(byte);
    // The byte's own character (ASCII ones are their own byte), or the same letter in one case.
    if (cp437_from_unicode(c->code_point) != b &&
        folded(cp437_to_unicode(b)) != folded(c->code_point)) {
      return false;
    }
    host_name.remove_prefix(c->length);
  }
  return host_name.empty();
}

// A folder opened only to find names in it has nothing to finish: an error at its close is of no
// concern.
Descriptor& Descriptor::operator=(Descriptor&& other) noexcept {
  if (this != &other) {
    if (fd_ != kNoHandle) host().close(fd_);
    fd_ = std::exchange(other.fd_, kNoHandle);
  }
  return *this;
}

Descriptor::~Descriptor() {
  if (fd_ != kNoHandle) host().close(fd_);
}

HostEntry find_on_host(const FullName& name, Where where) {
  Descriptor folder = open_start(name.from_working_folder, name.drive, where);
  for (std::size_t i = 0; i < name.climb; ++i) folder = enter(folder, "..", where);
  const std::size_t count = name.components.size();
  for (std::size_t i = name.typed_from; i < count; ++i) {
    const bool last = i + 1 == count;
    const bool folder_wanted = !last || name.names_folder;
    std::optional<std::string> entry = find_entry(folder, name.components[i], where);
    if (!entry) {
      // Not there, or in a folder that cannot be listed: the name as typed, in its host spelling.
      std::string spelled = cp437_text_to_utf8(name.components[i]);
      if (folder_wanted) raise_error(kPathNotFound, where);
      return HostEntry{std::move(folder), std::move(spelled), false};
    }
    if (!folder_wanted) return HostEntry{std::move(folder), std::move(*entry), true};
    folder = enter(folder, *entry, where);
  }
  return HostEntry{std::move(folder), ".", true};
}

}  // namespace morvanel
