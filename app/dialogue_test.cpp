#include "app/dialogue.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/screens.h"
#include "console/console.h"
#include "console/keys.h"
#include "tests/screen_texts.h"

namespace morvanel {
namespace {

const std::string kSelection(screen_texts::kSelectionPrompt);
const std::string kComplaint(screen_texts::kComplaint);
const std::string kInput =
    std::string(screen_texts::kInputPrompt) + std::string(screen_texts::kQuestionMark);
const std::string kOutput =
    std::string(screen_texts::kOutputPrompt) + std::string(screen_texts::kQuestionMark);

// Types the bytes of a script, one key at a time; past its end the input has ended.
class ScriptedKeys : public KeySource {
 public:
  explicit ScriptedKeys(std::string bytes) : bytes_(std::move(bytes)) {}
  Key read_key() override {
    if (next_ >= bytes_.size()) return Key{KeyKind::end_of_input, 0};
    return Key{KeyKind::byte, static_cast<std::uint8_t>(bytes_[next_++])};
  }
  bool key_waiting() override { return false; }
  void discard_type_ahead() override {}
  bool is_console() const override { return true; }

 private:
  std::string bytes_;
  std::size_t next_ = 0;
};

std::string trimmed(const Console& c, int row) {
  std::string text = c.row_text(row);
  text.erase(text.find_last_not_of(' ') + 1);
  return text;
}

// The text the screen's row r holds after start(). Appended rather than "menu row " +
// std::to_string(r): GCC 12 warns falsely of overlapping copies (-Wrestrict) in the standard
// library's operator+ for that on i686.
std::string menu_row(int r) { return std::string("menu row ").append(std::to_string(r)); }

// A screen as the menu leaves it: rows 1 to 23 hold text, the cursor waits at row 24, column 1.
class Dialogue : public ::testing::Test {
 protected:
  explicit Dialogue(int height = 25) : screen_(80, height) {}

  void SetUp() override { install_console(&screen_); }
  void TearDown() override {
    install_keyboard(nullptr);
    install_console(nullptr);
  }

  // Clears the screen and fills it as the menu would.
  void start() {
    screen_.clear_screen();
    for (int r = 1; r <= 23; ++r) screen_.print_line(ByteString(std::string_view(menu_row(r))));
    ASSERT_EQ(screen_.cursor_row(), 24);
  }
  // Runs the dialogue on the typed bytes: the names, or the end it took.
  std::pair<std::optional<FileNames>, std::optional<ProgramEnd>> run(std::string typed) {
    keys_.emplace(std::move(typed));
    install_keyboard(&*keys_);
    try {
      return {run_dialogue(), std::nullopt};
    } catch (const ProgramEnd& end) {
      return {std::nullopt, end};
    }
  }

  // The rows show_header draws, on a screen of its own.
  std::vector<std::string> header_rows() {
    Console alone;
    install_console(&alone);
    show_header();
    install_console(&screen_);
    std::vector<std::string> rows;
    for (int r = 1; r <= 7; ++r) rows.push_back(trimmed(alone, r));
    EXPECT_EQ(alone.row(), 7);
    EXPECT_EQ(alone.column(), 1);
    return rows;
  }

  Console screen_;
  std::optional<ScriptedKeys> keys_;
};

TEST_F(Dialogue, ValuesAboveOneRepeatThePromptOnTheBottomRow) {
  // Three times 2, then the input ends at the fourth prompt.
  start();
  const auto [names, end] = run("2\r2\r2\r");
  ASSERT_TRUE(end.has_value());
  EXPECT_EQ(end->number, kInputPastEndOfFile);
  // The box moved up by six rows; the prompt lines and complaints alternate below it.
  for (int r = 1; r <= 17; ++r) EXPECT_EQ(trimmed(screen_, r), menu_row(r + 6));
  for (int r : {18, 20, 22}) EXPECT_EQ(trimmed(screen_, r), kSelection + "2") << r;
  for (int r : {19, 21, 23}) EXPECT_EQ(trimmed(screen_, r), kComplaint) << r;
  EXPECT_EQ(screen_.row_text(24).substr(0, kSelection.size()), kSelection);
  EXPECT_EQ(trimmed(screen_, 24), kSelection.substr(0, kSelection.size() - 1));
}

TEST_F(Dialogue, ZeroValuesEndTheProgramQuietly) {
  for (const std::string typed : {"0", "", "abc", "-0", "1E-400", "&H0"}) {
    start();
    const auto [names, end] = run(typed + "\r");
    ASSERT_TRUE(end.has_value()) << typed;
    EXPECT_EQ(end->kind, EndKind::normal) << typed;
    std::string line = kSelection + typed;
    line.erase(line.find_last_not_of(' ') + 1);
    EXPECT_EQ(trimmed(screen_, 23), line) << typed;
    EXPECT_EQ(trimmed(screen_, 24), "") << typed;
    EXPECT_EQ(trimmed(screen_, 22), "menu row 23") << typed;
  }
}

TEST_F(Dialogue, SelectionsThatCannotBeReadAreFailures) {
  for (const auto& [typed, number] :
       {std::pair{"1E400", kOverflow}, {"1.5%", kTypeMismatch}, {"40000%", kTypeMismatch}}) {
    start();
    const auto [names, end] = run(std::string(typed) + "\r");
    ASSERT_TRUE(end.has_value()) << typed;
    EXPECT_EQ(end->kind, EndKind::failure) << typed;
    EXPECT_EQ(end->number, number) << typed;
  }
}

TEST_F(Dialogue, OtherValuesLeadToTheHeaderAndTheFileNames) {
  const std::vector<std::string> header = header_rows();
  for (const std::string typed : {"1", "-3", "0.5", "1abc", " 1 ", "&HFFFF", "1E"}) {
    start();
    const auto [names, end] = run(typed + "\rIN.TXT\rOUT.WS\r");
    ASSERT_TRUE(names.has_value()) << typed;
    EXPECT_EQ(names->input_name.str(), "IN.TXT");
    EXPECT_EQ(names->output_name.str(), "OUT.WS");
    for (int r = 1; r <= 6; ++r) EXPECT_EQ(trimmed(screen_, r), header[r - 1]) << typed << r;
    EXPECT_EQ(trimmed(screen_, 7), "");
    EXPECT_EQ(trimmed(screen_, 8), kInput + "IN.TXT");
    EXPECT_EQ(trimmed(screen_, 9), kOutput + "OUT.WS");
    EXPECT_EQ(trimmed(screen_, 10), "");
    EXPECT_EQ(screen_.row(), 11);
    EXPECT_EQ(screen_.column(), 1);
  }
}

TEST_F(Dialogue, TheNamesAreUsedAsTyped) {
  const struct {
    std::string typed;
    std::string input;
    std::string output;
  } rows[] = {
      {"1\rIN.TXT\r\r", "IN.TXT", "OUTFILE.WS"},
      {"1\r\r\r", "", "OUTFILE.WS"},
      {"1\r  in.txt  \r\"  \"\r", "in.txt", "  "},
      {"1\r\"My File.txt\"\rout put\r", "My File.txt", "out put"},
      {"1\ra,b\rIN\r\r", "IN", "OUTFILE.WS"},
  };
  for (const auto& row : rows) {
    start();
    const auto [names, end] = run(row.typed);
    ASSERT_TRUE(names.has_value()) << row.typed;
    EXPECT_EQ(names->input_name.str(), row.input) << row.typed;
    EXPECT_EQ(names->output_name.str(), row.output) << row.typed;
  }
}

class TallDialogue : public Dialogue {
 protected:
  TallDialogue() : Dialogue(30) {}
};

// Row 24 is not the bottom of a taller window: the prompt is written again over the old answer,
// and what the new typing does not cover stays visible.
TEST_F(TallDialogue, RepeatedPromptsOverwriteTheSameRow) {
  start();
  const auto [names, end] = run("22\r3\r");
  ASSERT_TRUE(end.has_value());
  EXPECT_EQ(end->number, kInputPastEndOfFile);
  EXPECT_EQ(trimmed(screen_, 23), "menu row 23");
  EXPECT_EQ(trimmed(screen_, 24), kSelection + "32");
  EXPECT_EQ(trimmed(screen_, 25), kComplaint);
  EXPECT_EQ(screen_.row(), 24);
}

}  // namespace
}  // namespace morvanel
