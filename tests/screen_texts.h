// The program's own screen texts, as the tests expect them: the menu and header boxes, the
// prompts and the messages, in code page 437 bytes. Every test, unit and end-to-end, takes them
// from here, so a text is written once on the test side.
#pragma once

#include <array>
#include <cstddef>
#include <string>
#include <string_view>

namespace morvanel::screen_texts {

inline constexpr std::string_view kVersion = "1.02";

// A box row: 9 blanks, the left border, an interior of 59 columns, the right border (70 in all).
inline constexpr std::size_t kBoxWidth = 70;
inline constexpr std::size_t kInterior = 59;

struct BoxRow {
  char left;
  std::size_t blanks;     // before the text
  std::string_view text;  // or, for a line row, 59 times `fill`
  char right;
  char fill = 0;
  // Whether the text is fixed for every build; the maker's line and the four rows of terms are
  // the program's own wording, which the end-to-end tests check only for their frame.
  bool fixed = true;
};

inline constexpr std::array<BoxRow, 22> kMenuRows{{
    {'\xC9', 0, "", '\xBB', '\xCD'},
    {'\xBA', 25, "MORVANEL", '\xBA'},
    {'\xBA', 23, "Version. No. 1.02", '\xBA'},
    {'\xBA', 9, "Free text-to-WordStar conversion utility", '\xBA', 0, false},
    {'\xC7', 0, "", '\xBA', '\xC4'},
    {'\xBA', 24, "MAIN MENU", '\xBA'},
    {'\xBA', 0, "", '\xBA'},
    {'\xBA', 6, "0 = EXIT to DOS Operating System", '\xBA'},
    {'\xBA', 6, "1 = Run the Program", '\xBA'},
    {'\xBA', 0, "", '\xBA'},
    {'\xBA', 1, "This program will take an ASCII file, remove all extra", '\xBA'},
    {'\xBA', 1, "spaces and convert end of line carriage return/linefeed", '\xBA'},
    {'\xBA', 1, "character pairs to Wordstar soft CR/LF pairs.  It keeps", '\xBA'},
    {'\xBA', 1, "the double CR/LF pairs at the ends of each paragraph.", '\xBA'},
    {'\xBA', 1, "Be sure every paragraph ends with two CR/LF pairs.", '\xBA'},
    {'\xBA', 0, "", '\xBA'},
    {'\xBA', 1, "This program is free under the MIT license: anyone may", '\xBA', 0, false},
    {'\xBA', 1, "use, copy, change and give it away or sell it, as long", '\xBA', 0, false},
    {'\xBA', 1, "as the copyright and license notice stay in every copy.", '\xBA', 0, false},
    {'\xBA', 1, "It comes with no warranty; use it at your own risk.", '\xBA', 0, false},
    {'\xBA', 0, "", '\xBA'},
    {'\xC8', 0, "", '\xBC', '\xCD'},
}};

// The header box is rows 1 to 4 of the menu box and this closing row.
inline constexpr BoxRow kHeaderClosingRow{'\xD3', 0, "", '\xBD', '\xC4'};

// The 70 bytes of a box row.
inline std::string box_row(const BoxRow& r) {
  std::string inside = r.fill != 0 ? std::string(kInterior, r.fill)
                                   : std::string(r.blanks, ' ') + std::string(r.text);
  inside.resize(kInterior, ' ');
  return std::string(9, ' ') + r.left + inside + r.right;
}

inline constexpr std::string_view kSelectionPrompt = "Enter Your Selection Number (0 or 1 Only ) ";
inline constexpr std::string_view kComplaint = "Use Zero or 1 Only - Please";
inline constexpr std::string_view kInputPrompt = "                 Enter File Name to Convert: ";
inline constexpr std::string_view kOutputPrompt = "                     Enter Output File Name: ";
inline constexpr std::string_view kQuestionMark = "? ";  // after the two name prompts
inline constexpr std::string_view kRedo = "Redo from start";
inline constexpr std::string_view kWorking = "                             ----- Working -----";
inline constexpr std::string_view kCompletedHead = "            File Conversion Completed - ";
inline constexpr std::string_view kBreak = "*Break*";
inline constexpr std::string_view kHitAnyKey = "Hit any key to return to system";
// The Windows build alone on its console (a window of its own) at a normal end.
inline constexpr std::string_view kHitAnyKeyToClose = "Hit any key to close this window";
inline constexpr std::string_view kReportMiddle = " in line 0 of module MORVANEL at address ";

// The failure reports' messages, by error number; any other number is kUnprintable.
struct ErrorMessage {
  int number;
  std::string_view text;
};
inline constexpr std::array<ErrorMessage, 25> kErrorMessages{{
    {5, "Illegal function call"},
    {6, "Overflow"},
    {7, "Out of memory"},
    {13, "Type mismatch"},
    {14, "Out of string space"},
    {24, "Device timeout"},
    {25, "Device fault"},
    {27, "Out of paper"},
    {52, "Bad file name or number"},
    {53, "File not found"},
    {54, "Bad file mode"},
    {55, "File already open"},
    {57, "Device I/O error"},
    {61, "Disk full"},
    {62, "Input past end of file"},
    {63, "Bad record number"},
    {64, "Bad file name"},
    {67, "Too many files"},
    {68, "Device unavailable"},
    {70, "Permission denied"},
    {71, "Disk not ready"},
    {72, "Disk-media error"},
    {75, "Path/File access error"},
    {76, "Path not found"},
    {80, "Feature removed"},
}};
inline constexpr std::string_view kUnprintable = "Unprintable error";

// The abort message for an input name, as typed.
inline std::string abort_line(std::string_view name) {
  return "File " + std::string(name) + " does not exist. - Aborting";
}

}  // namespace morvanel::screen_texts
