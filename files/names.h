// Full names, and how a full name finds its file on the host.
//
// The name rules, applied to what the user typed:
//   - The letters a to z become A to Z; every other byte stays as it is. An empty name is error 52.
//   - KYBD, SCRN, CONS, COM1, COM2, LPT1, LPT2, LPT3 or PIPE, in any case, followed by a colon
//     (and whatever comes after it) is a device word, not a disk file.
//   - "X:" in front is a drive letter. On a host without drive letters, drive C: is the only
//     drive: the root of the host's file system, and the current drive. On a host with them (Windows)
//     each of its drives is one, with its own current folder, and the current drive is the
//     process's. Any other drive letter is a drive that does not exist (68).
//   - A name that starts with \ or / starts at the root; any other name starts in the current
//     directory, which is the process's working directory. Its folders are taken as the host has
//     them (spaces, long names and lower case included): only what the user types goes through
//     the rules below. \ and / both separate components; empty components are skipped.
//   - In a typed component: a byte below 0x20 or one of " + , : ; < = > [ ] | is error 64. "." is
//     dropped; ".." removes the component before it (64 above the root); "...", or any other
//     component that starts with a dot, is 64. At most eight characters stand before the dot: a
//     ninth one with no dot before it gets a dot put in front of it. The extension keeps three
//     characters; further ones are dropped. A second dot is 64. * or ? in the last component is 64.
//   - The full name ("C:\" and the components joined by \) holds at most 128 characters, not
//     counting the folders of the current directory (64 beyond).
//   - Two names are the same file when their full names are equal (the layer also compares the
//     host files themselves, so links count as the same file).
//
// Mapping onto the host:
//   - Names are found from the working folder itself (a handle of it, names looked up in it), or
//     from the root for a name that starts there, one component at a time; no path string is ever
//     handed to the host, so a working folder of any depth works. A ".." that removes a folder of
//     the working folder climbs above it on the host.
//   - A typed name is code page 437 bytes; host names are UTF-8. A typed component reaches the
//     host with each byte spelled as the UTF-8 of its glyph (0x20 to 0x7E stay as they are), so
//     "RÉSUMÉ.WS" typed creates "RÉSUMÉ.WS" on the host. A host entry is read back as Unicode;
//     one whose name is not well-formed UTF-8 is a name no one can type and never matches.
//   - Each typed component finds the existing entry whose name equals it character by character,
//     each typed letter matching the same letter in either case by Unicode's simple case folding,
//     whether or not code page 437 has the other case: "naïve" finds "NAÏVE", "crème" finds
//     "CRÈME", "straße" finds "STRAẞE" (but not "STRASSE": that folding is no simple one). A host
//     character no typed letter folds to ("œ", "€", a combining accent) matches nothing. When
//     several entries match, the one spelled as typed wins, else the first in byte order.
//   - A folder that cannot be listed (it may be entered but not read) is not searched: the typed
//     component stands for itself, in its host spelling, so a file can still be opened or created
//     there when it is named as the host spells it.
//   - The full name is built from the typed bytes (a to z upper-cased, as the rules say) and is
//     only used for comparisons; the host sees the typed spelling with the same rule changes (the
//     inserted dot, the dropped extension characters). So "letter.text" finds "Letter.tex" if it
//     exists, and creates "letter.tex" when it does not.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "failures/byte_string.h"
#include "failures/failures.h"
#include "files/host.h"

namespace morvanel {

enum class Device { none, kybd, scrn, cons, com1, com2, lpt1, lpt2, lpt3, pipe };

struct FullName {
  // "C:\DIR\FILE.TXT" for a disk file, the five characters "SCRN:" for a device word.
  std::string text;
  // Disk files: the drive, an upper-case letter.
  char drive = 'C';
  Device device = Device::none;
  // Disk files: the components from the root. The first `typed_from` are folders of the current
  // directory, as the host spells them; the rest are typed components, code page 437 bytes after
  // the rules, to be matched whatever their case.
  std::vector<std::string> components;
  std::size_t typed_from = 0;
  // Where the host finds the typed components: from the root, or from the working folder after
  // climbing `climb` folders (one for each folder of it that a ".." removed).
  bool from_working_folder = false;
  std::size_t climb = 0;
  // The name ends in a separator, or in "." or "..": it names a folder, not a file.
  bool names_folder = false;
};

// Applies the name rules. Fails with 52 (empty), 64 (the rules) or 68 (a drive that does not
// exist); as the host says when the current directory cannot be found at all.
FullName make_full_name(const ByteString& name, Where where = Where::current());

// A folder handle of the host, closed when the object goes.
class Descriptor {
 public:
  Descriptor() = default;
  explicit Descriptor(Handle handle) : fd_(handle) {}
  Descriptor(Descriptor&& other) noexcept : fd_(std::exchange(other.fd_, kNoHandle)) {}
  Descriptor& operator=(Descriptor&& other) noexcept;
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  ~Descriptor();
  Handle get() const { return fd_; }

 private:
  Handle fd_ = kNoHandle;
};

// Where a full name is on the host: the folder that holds its entry, and the entry's name there.
struct HostEntry {
  Descriptor folder;    // open for finding names in it: pass it to the host's look_up, open_file
  std::string name;     // in the host's spelling; "." when the full name names the folder itself
  bool exists = false;  // an entry of that name exists (of any kind)
};

// Whether a host entry's name (UTF-8) is a typed component (code page 437 bytes) in either case:
// as many characters, each the typed byte's own or the same letter in the other case.
bool same_in_either_case(std::string_view typed, std::string_view host_name);

// Finds the host entry of a disk file's full name. A folder on the way that is missing, or that
// is not a folder, fails with 76; other refusals of the host fail as it says.
HostEntry find_on_host(const FullName& name, Where where = Where::current());

}  // namespace morvanel
