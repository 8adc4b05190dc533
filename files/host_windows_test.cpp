// The file layer on a Windows host: real files in a fresh temporary folder, real second handles
// holding them, real drives.
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "failures/byte_string.h"
#include "failures/failures.h"
#include "files/calls_test_support.h"
#include "files/files.h"
#include "files/host.h"

namespace morvanel {
namespace {

using testing_support::failure_of;
using testing_support::read_all;

// A handle of the host's, closed when the object goes.
class Held {
 public:
  explicit Held(HANDLE h) : h_(h) {}
  ~Held() {
    if (h_ != INVALID_HANDLE_VALUE) CloseHandle(h_);
  }
  Held(const Held&) = delete;
  Held& operator=(const Held&) = delete;
  bool valid() const { return h_ != INVALID_HANDLE_VALUE; }
  HANDLE get() const { return h_; }

 private:
  HANDLE h_;
};

// Works in a fresh folder under the host's temporary folder, its current folder for the test.
class WindowsFilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    wchar_t temp[MAX_PATH + 1];
    ASSERT_NE(GetTempPathW(MAX_PATH + 1, temp), 0u);
    wchar_t saved[MAX_PATH + 1];
    ASSERT_NE(GetCurrentDirectoryW(MAX_PATH + 1, saved), 0u);
    saved_ = saved;
    // A name of eight characters, so that the folder can be typed too.
    for (unsigned n = GetTickCount() % 1000000; root_.empty(); n = (n + 1) % 1000000) {
      const std::wstring folder = std::wstring(temp) + L"MV" + std::to_wstring(100000 + n % 900000);
      if (CreateDirectoryW(folder.c_str(), nullptr)) root_ = folder;
    }
    ASSERT_TRUE(SetCurrentDirectoryW(root_.c_str()));
  }

  void TearDown() override {
    close_all(EndKind::normal);
    SetCurrentDirectoryW(saved_.c_str());
    remove_tree(root_);
  }

  static void remove_tree(const std::wstring& folder) {
    WIN32_FIND_DATAW found{};
    const HANDLE search = FindFirstFileW((folder + L"\\*").c_str(), &found);
    if (search != INVALID_HANDLE_VALUE) {
      do {
        const std::wstring name = found.cFileName;
        if (name == L"." || name == L"..") continue;
        const std::wstring path = folder + L"\\" + name;
        SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_NORMAL);
        if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
          remove_tree(path);
        } else {
          DeleteFileW(path.c_str());
        }
      } while (FindNextFileW(search, &found));
      FindClose(search);
    }
    RemoveDirectoryW(folder.c_str());
  }

  std::wstring path(const std::wstring& name) const { return root_ + L"\\" + name; }

  void write_file(const std::wstring& name, const std::string& bytes) {
    Held h(CreateFileW(path(name).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                       FILE_ATTRIBUTE_NORMAL, nullptr));
    ASSERT_TRUE(h.valid());
    DWORD written = 0;
    ASSERT_TRUE(
        WriteFile(h.get(), bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr));
  }

  std::string read_file(const std::wstring& name) {
    Held h(CreateFileW(path(name).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                       nullptr, OPEN_EXISTING, 0, nullptr));
    if (!h.valid()) return {};
    std::string bytes(1 << 16, '\0');
    DWORD got = 0;
    ReadFile(h.get(), bytes.data(), static_cast<DWORD>(bytes.size()), &got, nullptr);
    bytes.resize(got);
    return bytes;
  }

  bool exists(const std::wstring& name) const {
    return GetFileAttributesW(path(name).c_str()) != INVALID_FILE_ATTRIBUTES;
  }

  // The names in the folder, "." and ".." left out.
  std::vector<std::wstring> entries(const std::wstring& folder) const {
    std::vector<std::wstring> names;
    WIN32_FIND_DATAW found{};
    const HANDLE search = FindFirstFileW((folder + L"\\*").c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) return names;
    do {
      const std::wstring name = found.cFileName;
      if (name != L"." && name != L"..") names.push_back(name);
    } while (FindNextFileW(search, &found));
    FindClose(search);
    return names;
  }

  // Another holder of a file of the folder, with the access and share mode given.
  Held hold(const std::wstring& name, DWORD access, DWORD share) {
    return Held(CreateFileW(path(name).c_str(), access, share, nullptr, OPEN_EXISTING, 0, nullptr));
  }

  std::wstring saved_;
  std::wstring root_;
};

TEST_F(WindowsFilesTest, ReservedDeviceNamesAreRefusedAsNoFileAndNeverOpened) {
  ASSERT_TRUE(CreateDirectoryW(path(L"sub").c_str(), nullptr));
  for (const char* name : {"CON",      "con",         "PRN",
                           "AUX",      "NUL",         "nul.txt",
                           "Aux.Dat",  "CON .TXT",    "COM1",
                           "com9.x",   "LPT1",        "LPT9.DOC",
                           "sub\\NUL", "SUB/prn.ws",  "CONIN$",
                           "conout$",  "ConIn$.Txt",  "CONOUT$ .WS",
                           "COM\xFD",  "lpt\xFD.txt", "sub\\Com\xFD.x",
                           "NUL.",     "con ",        "AUX. ",
                           "lpt2 .",   "CONIN$."}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(failure_of([&] { open_binary(ByteString(name), 1); }), 75);
    EXPECT_EQ(failure_of([&] { open_output(ByteString(name), 2); }), 75);
  }
  EXPECT_EQ(entries(root_), std::vector<std::wstring>{L"sub"});
  EXPECT_TRUE(entries(path(L"sub")).empty());
  // Names that only look like them are files like any other.
  for (const char* name : {"COM0", "LPT10", "CONS.TXT", "NULL", "AUXI.LRY", "CONIN", "CONOUT$X",
                           "COM\xFDX", "LPT\xFD\xFD", "COM\xE6"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(failure_of([&] {
                open_output(ByteString(name), 2);
                close_file(2);
              }),
              0);
  }
  EXPECT_EQ(entries(root_).size(), 11u);
}

// COM and LPT with ¹ or ³ are devices too, though no typed name holds those digits: the host
// itself refuses them.
TEST_F(WindowsFilesTest, PortsWithEverySuperscriptDigitAreDevicesToTheHost) {
  Host& windows = platform_host();
  Handle folder = kNoHandle;
  ASSERT_EQ(windows.open_working_folder(folder), 0);
  for (const char* name :
       {"COM\u00B9", "COM\u00B2", "COM\u00B3", "lpt\u00B9.txt", "LPT\u00B3 .x"}) {
    SCOPED_TRACE(name);
    Handle file = kNoHandle;
    std::optional<Identity> refused_by;
    EXPECT_EQ(windows.open_file(folder, name, Access::write, true, file, refused_by),
              static_cast<int>(ERROR_ACCESS_DENIED));
    EntryFacts facts;
    EXPECT_EQ(windows.look_up(folder, name, true, facts), 0);
    EXPECT_EQ(facts.kind, EntryKind::other);
    Handle inner = kNoHandle;
    EXPECT_EQ(windows.open_folder(folder, name, inner), static_cast<int>(ERROR_ACCESS_DENIED));
  }
  windows.close(folder);
  EXPECT_TRUE(entries(root_).empty());
}

// The dots and blanks at the end of a name are not part of the name that reaches the disk, as
// Windows' own path rules have it for every other program: "A." is the file A.
TEST_F(WindowsFilesTest, DotsAndBlanksAtTheEndOfANameDoNotReachTheDisk) {
  ASSERT_TRUE(CreateDirectoryW(path(L"sub").c_str(), nullptr));
  for (const char* name : {"A.", "b ", "C.TX ", "D. ", "sub.\\e.", "SUB \\F "}) {
    SCOPED_TRACE(name);
    open_output(ByteString(name), 1);
    close_file(1);
  }
  std::vector<std::wstring> names = entries(root_);
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::wstring>{L"A", L"C.TX", L"D", L"b", L"sub"}));
  names = entries(path(L"sub"));
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::wstring>{L"F", L"e"}));
  // The same files again, found under either spelling.
  write_file(L"A", "first");
  open_binary("a.", 1);
  EXPECT_EQ(read_all(1), "first");
  EXPECT_EQ(failure_of([] { open_output("A", 2); }), 55);
  EXPECT_EQ(failure_of([] { open_output("a .", 2); }), 55);
  close_file(1);
  open_output("sub\\e", 2);
  EXPECT_EQ(failure_of([] { open_binary("SUB.\\E ", 3); }), 55);
  close_file(2);
  // A name of nothing but blanks and dots is no name.
  for (const char* name : {" ", "  ", " .", "sub\\ ", " \\x"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(failure_of([&] { open_output(ByteString(name), 1); }), 64);
    EXPECT_EQ(failure_of([&] { open_binary(ByteString(name), 1); }), 64);
  }
  EXPECT_EQ(entries(root_).size(), 5u);
}

TEST_F(WindowsFilesTest, EachDriveOfTheHostIsADriveAndNoOtherIs) {
  const DWORD drives = GetLogicalDrives();
  ASSERT_NE(drives, 0u);
  int missing = 0;
  for (char letter = 'A'; letter <= 'Z'; ++letter) {
    // Floppy and optical drives may have no disk in them: only the fixed ones are asked.
    const std::string root = std::string{letter, ':', '\\'};
    const bool present = (drives >> (letter - 'A')) & 1;
    if (present && GetDriveTypeA(root.c_str()) != DRIVE_FIXED) continue;
    SCOPED_TRACE(root);
    const std::string name = root + "NO-SUCH.FIL";
    EXPECT_EQ(failure_of([&] { open_binary(ByteString(name), 1); }), present ? 53 : 68);
    if (!present) {
      ++missing;
      const std::string lower = std::string{static_cast<char>(letter - 'A' + 'a'), ':', 'X'};
      EXPECT_EQ(failure_of([&] { open_output(ByteString(lower), 2); }), 68);
    }
  }
  EXPECT_GT(missing, 0);
}

TEST_F(WindowsFilesTest, TheCurrentDriveAndFolderAreTheProcesss) {
  ASSERT_TRUE(CreateDirectoryW(path(L"inner").c_str(), nullptr));
  write_file(L"data.txt", "outer");
  write_file(L"inner\\data.txt", "inner");
  const std::string drive = std::string{static_cast<char>(root_[0]), ':'};
  open_binary("data.txt", 1);
  EXPECT_EQ(read_all(1), "outer");
  // The same file by the current drive's letter, with and without the folder.
  EXPECT_EQ(failure_of([&] { open_output(ByteString(std::string_view(drive + "DATA.TXT")), 2); }),
            55);
  // The whole path typed, where its folders are names that can be typed.
  std::string full = drive;
  bool typeable = true;
  std::size_t component = 0;
  for (wchar_t c : root_.substr(2)) {
    component = c == L'\\' ? 0 : component + 1;
    typeable = typeable && c < 0x7F && c != L' ' && component <= 8;
    full += static_cast<char>(c);
  }
  if (typeable) {
    EXPECT_EQ(
        failure_of([&] { open_output(ByteString(std::string_view(full + "\\data.txt")), 2); }), 55);
  }
  close_file(1);
  ASSERT_TRUE(SetCurrentDirectoryW(path(L"inner").c_str()));
  open_binary("data.txt", 1);
  EXPECT_EQ(read_all(1), "inner");
  open_binary("..\\data.txt", 2);
  EXPECT_EQ(read_all(2), "outer");
}

TEST_F(WindowsFilesTest, NamesAreMatchedWhateverTheirCaseByTheFileSystem) {
  write_file(L"Letter.tex", "abc");
  write_file(L"\u00fcber.txt", "umlaut");      // über
  write_file(L"NA\u00cfVE.TXT", "diaeresis");  // NAÏVE.TXT: Ï is no letter of the code page
  write_file(L"\u212a.TXT", "kelvin");  // the Kelvin sign, which Windows does not match with k
  open_binary("letter.tex", 1);
  EXPECT_EQ(read_all(1), "abc");
  EXPECT_EQ(failure_of([] { open_output("LETTER.TEX", 2); }), 55);
  open_binary(
      "\x9A"
      "BER.TXT",
      2);  // ÜBER.TXT in code page 437
  EXPECT_EQ(read_all(2), "umlaut");
  open_binary("na\x8Bve.txt", 3);
  EXPECT_EQ(read_all(3), "diaeresis");
  open_binary("k.txt", 4);  // by Unicode's case folding, as on every host
  EXPECT_EQ(read_all(4), "kelvin");
  close_all(EndKind::normal);
  // Created in the spelling typed, the extension cut to three characters.
  open_output("letter.text", 3);
  close_file(3);
  const std::vector<std::wstring> names = entries(root_);
  EXPECT_EQ(std::count(names.begin(), names.end(), L"Letter.tex"), 1);
  EXPECT_EQ(names.size(), 4u);
}

TEST_F(WindowsFilesTest, TypedCodePage437NamesAreUtf16OnTheHost) {
  open_output("R\x90SUM\x90.WS", 1);  // RÉSUMÉ.WS
  close_file(1);
  EXPECT_TRUE(exists(L"R\u00c9SUM\u00c9.WS"));
  write_file(L"\u00e7a.txt", "cedilla");  // ça.txt
  open_binary(
      "\x87"
      "a.txt",
      2);
  EXPECT_EQ(read_all(2), "cedilla");
  // A host name with a character outside the code page is no name anyone can type.
  write_file(L"\u20acuro.txt", "euro");
  EXPECT_EQ(failure_of([] { open_binary("?uro.txt", 3); }), 64);
  EXPECT_EQ(failure_of([] { open_binary("uro.txt", 3); }), 53);
}

TEST_F(WindowsFilesTest, AHardLinkToTheInputIsTheSameFile) {
  write_file(L"data.txt", "input");
  ASSERT_TRUE(CreateHardLinkW(path(L"hard").c_str(), path(L"data.txt").c_str(), nullptr));
  open_binary("data.txt", 1);
  EXPECT_EQ(failure_of([] { open_output("HARD", 2); }), 55);
  open_binary("hard", 2);  // byte access may share a file
  close_all(EndKind::normal);
  open_output("hard", 1);
  EXPECT_EQ(failure_of([] { open_binary("data.txt", 2); }), 55);
  close_all(EndKind::normal);
  EXPECT_EQ(read_file(L"data.txt"), "");
}

TEST_F(WindowsFilesTest, AnotherHolderSharingNothingIs70) {
  write_file(L"held", "abc");
  {
    const Held other = hold(L"held", GENERIC_READ, 0);
    ASSERT_TRUE(other.valid());
    EXPECT_EQ(failure_of([] { open_binary("held", 1); }), 70);
    EXPECT_EQ(failure_of([] { open_output("held", 1); }), 70);
  }
  {
    // A reader that shares reading only: byte access reads alongside it, writing mode may not.
    const Held other = hold(L"held", GENERIC_READ, FILE_SHARE_READ);
    ASSERT_TRUE(other.valid());
    EXPECT_EQ(failure_of([] { open_output("held", 1); }), 70);
    open_binary("held", 1);
    EXPECT_EQ(read_all(1), "abc");
    close_file(1);
  }
  EXPECT_EQ(read_file(L"held"), "abc");
}

TEST_F(WindowsFilesTest, AnOpenFileIsHeldAgainstOthersByItsShareMode) {
  write_file(L"in", "abc");
  open_binary("in", 1);
  // Byte access shares reading and writing, nothing more: a holder wanting it alone is refused.
  EXPECT_FALSE(hold(L"in", GENERIC_READ, 0).valid());
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
  EXPECT_TRUE(hold(L"in", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE).valid());
  close_file(1);
  // Writing mode shares nothing.
  open_output("out", 2);
  EXPECT_FALSE(hold(L"out", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE).valid());
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
  close_file(2);
  EXPECT_TRUE(hold(L"out", GENERIC_READ, 0).valid());
}

TEST_F(WindowsFilesTest, ReadOnlyByTheFilesAttribute) {
  write_file(L"ro.txt", "kept");
  ASSERT_TRUE(SetFileAttributesW(path(L"ro.txt").c_str(), FILE_ATTRIBUTE_READONLY));
  open_binary("ro.txt", 1);
  EXPECT_EQ(read_all(1), "kept");
  EXPECT_EQ(failure_of([] { put_bytes_at(1, 1, ByteString("X")); }), 75);
  close_file(1);
  EXPECT_EQ(failure_of([] { open_output("RO.TXT", 2); }), 75);
  EXPECT_EQ(read_file(L"ro.txt"), "kept");
}

// Whether the host sets a file's allocation size (Wine 8 answers ERROR_CALL_NOT_IMPLEMENTED, so
// that nothing is set aside there and only the giving back can be seen).
bool host_sets_allocation(const std::wstring& scratch) {
  const Held h(CreateFileW(scratch.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                           FILE_FLAG_DELETE_ON_CLOSE, nullptr));
  FILE_ALLOCATION_INFO allocation{};
  allocation.AllocationSize.QuadPart = 1 << 20;
  return SetFileInformationByHandle(h.get(), FileAllocationInfo, &allocation, sizeof allocation);
}

TEST_F(WindowsFilesTest, SpaceReservedAheadIsGivenBackAtEveryEnd) {
  const bool sets_allocation = host_sets_allocation(path(L"scratch"));
  constexpr std::size_t kSize = 3 << 20;  // past the first block, well under one reserve step
  constexpr std::int64_t kSlack = 1 << 20;
  auto allocated = [&](const std::wstring& name) {
    const Held h = hold(name, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE);
    FILE_STANDARD_INFO info{};
    EXPECT_TRUE(GetFileInformationByHandleEx(h.get(), FileStandardInfo, &info, sizeof info));
    return std::pair<std::int64_t, std::int64_t>(info.EndOfFile.QuadPart,
                                                 info.AllocationSize.QuadPart);
  };
  for (const EndKind kind : {EndKind::normal, EndKind::failure, EndKind::signal}) {
    SCOPED_TRACE(static_cast<int>(kind));
    write_file(L"out", "");
    open_binary("out", 2);
    std::size_t done = 0;
    std::int64_t most = 0;
    while (done < kSize) {
      const std::span<char> room = write_room(2);
      const std::size_t count = std::min(room.size(), kSize - done);
      std::fill_n(room.begin(), count, static_cast<char>('a' + done % 23));
      commit(2, count);
      done += count;
      const auto [size, space] = allocated(L"out");
      ASSERT_LE(static_cast<std::size_t>(size), done);
      most = std::max(most, space);
    }
    if (kind == EndKind::normal) {
      close_file(2);
    } else {
      close_all(kind);
    }
    const auto [size, space] = allocated(L"out");
    EXPECT_EQ(static_cast<std::size_t>(size), kSize);
    EXPECT_LT(space, size + kSlack);
    if (sets_allocation) {
      EXPECT_GT(most, space) << "nothing was set aside ahead";
    }
  }
}

}  // namespace
}  // namespace morvanel
