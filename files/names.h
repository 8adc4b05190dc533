// Full names, and how a full name finds its file on the host.
//
// The name rules, applied to what the user typed:
//   - The letters a to z become A to Z; every other byte stays as it is. An empty name is error 52.
//   - KYBD, SCRN, CONS, COM1, COM2, LPT1, LPT2, LPT3 or PIPE, in any case, followed by a colon
//     (and whatever comes after it) is a device word, not a disk file.
//   - "X:" in front is a drive letter. Drive C: is the only drive: the root of the host's file
//     system, and the current drive. Any other drive letter is a drive that does not exist (68).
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
// Mapping onto the host: each component that the user typed finds the existing entry whose name
// is equal to it when a to z are compared as A to Z. When several entries differ only in case,
// the one spelled as typed wins, else the first in byte order. The full name is upper case and is
// only used for comparisons; the host sees the typed spelling with the same rule changes (the
// inserted dot, the dropped extension characters). So "letter.text" finds "Letter.tex" if it
// exists, and creates "letter.tex" when it does not.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "failures/byte_string.h"
#include "failures/failures.h"

namespace morvanel {

enum class Device { none, kybd, scrn, cons, com1, com2, lpt1, lpt2, lpt3, pipe };

struct FullName {
  // "C:\DIR\FILE.TXT" for a disk file, the five characters "SCRN:" for a device word.
  std::string text;
  Device device = Device::none;
  // Disk files: the host path's components from the root. The first `typed_from` are folders of
  // the current directory, spelled as the host has them; the rest are typed components in the
  // typed spelling after the rules, to be matched whatever their case.
  std::vector<std::string> components;
  std::size_t typed_from = 0;
  // The name ends in a separator, or in "." or "..": it names a folder, not a file.
  bool names_folder = false;
};

// Applies the name rules. Fails with 52 (empty), 64 (the rules) or 68 (a drive that does not
// exist); 76 when the current directory cannot be read.
FullName make_full_name(const ByteString& name, Where where = Where::current());

// The result of finding a full name on the host.
struct HostPath {
  std::string path;     // the path to open or create
  bool exists = false;  // an entry of that name exists (of any kind)
};

// Finds the host path of a disk file's full name. A folder on the way that is missing, or that is
// not a folder, fails with 76; a folder that cannot be read fails as the host says.
HostPath find_on_host(const FullName& name, Where where = Where::current());

}  // namespace morvanel
