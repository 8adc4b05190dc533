#include "app/filter.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "app/filter_kernel_test_support.h"
#include "app/filter_model.h"
#include "files/files.h"
#include "files/test_support.h"

namespace morvanel {
namespace {

namespace fs = std::filesystem;

// "61 62 0D" -> the bytes.
std::string hex(const char* text) {
  std::string bytes;
  std::istringstream in(text);
  unsigned value;
  while (in >> std::hex >> value) bytes += static_cast<char>(value);
  return bytes;
}

// Documents of megabytes are compared by their first difference, with a few bytes around it in
// hex, instead of being printed whole.
testing::AssertionResult same_document(const std::string& actual, const std::string& expected) {
  const auto [a, e] = std::mismatch(actual.begin(), actual.end(), expected.begin(), expected.end());
  if (a == actual.end() && e == expected.end()) return testing::AssertionSuccess();
  const auto at = static_cast<std::size_t>(a - actual.begin());
  auto around = [at](const std::string& bytes) {
    std::ostringstream text;
    const std::size_t from = at >= 8 ? at - 8 : 0;
    for (std::size_t k = from; k < std::min(bytes.size(), at + 8); ++k) {
      text << (k == at ? " [" : " ") << std::hex << (static_cast<unsigned>(bytes[k]) & 0xFFu)
           << (k == at ? "]" : "");
    }
    return text.str();
  };
  return testing::AssertionFailure() << "documents of " << actual.size() << " and "
                                     << expected.size() << " bytes differ first at offset " << at
                                     << ":\n  actual  " << around(actual) << "\n  expected"
                                     << around(expected);
}

class FilterTest : public testing_support::WorkInTempFolder {
 protected:
  FilterTest() : WorkInTempFolder("filter-") {}
  void TearDown() override {
    set_filter_loop(best_filter_loop());
    close_all(EndKind::normal);
    WorkInTempFolder::TearDown();
  }
  // Runs a filter over the real file layer in the conversion's sequence, and gives the output.
  std::string convert(const std::string& input, void (*filter)(FilterState&),
                      FilterState* final_state = nullptr) {
    write_file("in", input);
    EXPECT_TRUE(convert_file(ByteString("in"), ByteString("out"), filter, final_state));
    return read_file("out");
  }
  // Checks both filters and the model against each other and returns the filter's output.
  std::string convert_both(const std::string& input) {
    FilterState blocks, by_byte;
    const std::string out = convert(input, filter_bytes, &blocks);
    EXPECT_EQ(convert(input, filter_bytes_by_byte, &by_byte), out);
    EXPECT_EQ(model_document(input), out);
    EXPECT_EQ(blocks.previous_byte, by_byte.previous_byte);
    EXPECT_EQ(blocks.byte_before_previous, by_byte.byte_before_previous);
    EXPECT_EQ(blocks.last_written, by_byte.last_written);
    EXPECT_EQ(blocks.read_buffer, by_byte.read_buffer);
    return out;
  }
  void random_input_matches();
  void back_patch_across_boundaries();
};

TEST_F(FilterTest, WorkedExamplesAndEdgeCases) {
  struct Case {
    const char* what;
    const char* input;
    const char* output;
  };
  const Case cases[] = {
      {"a paragraph, an empty line, a paragraph", "61 62 0D 0A 63 64 0D 0A 0D 0A 65 66 0D 0A",
       "61 62 8D 0A 63 64 0D 0A 0D 0A 65 66 8D 0A"},
      {"a line of blanks is an empty line", "61 62 0D 0A 20 20 0D 0A 63 64 0D 0A",
       "61 62 0D 0A 0D 0A 63 64 8D 0A"},
      {"leading blanks dropped", "20 20 61 62 0D 0A 20 20 63 64 0D 0A", "61 62 8D 0A 63 64 8D 0A"},
      {"runs of blanks shrink", "61 20 20 20 62 20 20 63 0D 0A", "61 20 62 20 63 8D 0A"},
      {"begins with a line end", "0D 0A 61 62 0D 0A", "0D 0A 61 62 8D 0A"},
      {"begins with two empty lines", "0D 0A 0D 0A 61 62 0D 0A", "0D 0A 0D 0A 61 62 8D 0A"},
      {"lone line feeds dropped", "61 62 0A 63 64 0A", "61 62 63 64"},
      {"lone line feeds, indented line", "61 62 0A 0A 20 20 63 64 0A", "61 62 63 64"},
      {"lone carriage returns", "61 62 0D 63 64 0D", "61 62 8D 63 64 8D"},
      {"one-byte line after a lone CR", "61 0D 62 0D", "61 8D 62 0D"},
      {"three line ends in a row", "61 62 0D 0A 0D 0A 0D 0A 63 64 0D 0A",
       "61 62 0D 0A 0D 0A 0D 0A 63 64 8D 0A"},
      {"last line without line end", "61 62 0D 0A 63 64", "61 62 8D 0A 63 64"},
      {"CR CR LF line ends", "61 62 0D 0D 0A 63 64 0D 0D 0A", "61 62 8D 8D 0A 63 64 8D 8D 0A"},
      {"empty input", "", ""},
      {"only blanks", "20 20 20", ""},
      {"only a carriage return", "0D", "0D"},
      {"ends with a lone CR", "61 0D", "61 8D"},
      {"0x8D is ordinary", "61 8D 62 0D 0A", "61 8D 62 8D 0A"},
      {"0x8D before a line end", "61 8D 0D 0A", "61 8D 8D 0A"},
      {"0x00 is not empty", "00 20 61", "00 20 61"},
      {"0x1A is copied and reading goes on", "61 1A 20 62", "61 1A 20 62"},
      {"a line holding a tab", "61 62 0D 0A 09 0D 0A 63 64 0D 0A",
       "61 62 8D 0A 09 8D 0A 63 64 8D 0A"},
      {"blank after a lone CR", "61 62 0D 20 63 64", "61 62 8D 20 63 64"},
      {"extra line feed between line ends", "61 62 0D 0A 0A 0D 0A 63 64",
       "61 62 0D 0A 0D 0A 63 64"},
      {"blank line after a paragraph end", "61 62 0D 0A 0D 0A 20 0D 0A 63 64",
       "61 62 0D 0A 0D 0A 0D 0A 63 64"},
      {"high bytes and blanks", "FF 20 20 80 0D 0A 20 FE", "FF 20 80 8D 0A FE"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(convert_both(hex(c.input)), hex(c.output));
  }
}

// The tests through the real file layer that run on each loop of the kernel in turn: a loop that
// this processor cannot run is skipped, and the test says so.
class FilterLoopTest : public FilterTest, public testing::WithParamInterface<FilterLoop> {
 protected:
  void SetUp() override {
    FilterTest::SetUp();
    if (const std::string why = testing_support::why_not_here(GetParam()); !why.empty()) {
      GTEST_SKIP() << why;
    }
    set_filter_loop(GetParam());
  }
};

// Each of the program's loops, and the tests' loops where the program's kernel has them (a build
// with the kernel's checks in every program).
std::vector<FilterLoop> loops_through_files() {
  std::vector<FilterLoop> loops;
  for (const FilterLoop loop : kFilterLoops) {
    if (steps_of(loop) == loop || is_built(loop)) loops.push_back(loop);
  }
  return loops;
}

INSTANTIATE_TEST_SUITE_P(Loops, FilterLoopTest, testing::ValuesIn(loops_through_files()),
                         [](const testing::TestParamInfo<FilterLoop>& param) {
                           return std::string(filter_loop_name(param.param));
                         });

// Random bytes, most of them the ones that need decisions, through the real file layer.
TEST_P(FilterLoopTest, RandomInputMatchesThePlainSteps) { random_input_matches(); }

void FilterTest::random_input_matches() {
  std::mt19937 random(20240607);
  for (const std::size_t size : {std::size_t{3'000'000}, std::size_t{1'000'003}}) {
    const std::string input = testing_support::decision_bytes(size, random);
    EXPECT_TRUE(same_document(convert(input, filter_bytes), model_document(input)));
  }
  // Prose: long runs with single blanks and now and then one dropped byte, which take the fast
  // paths, and line ends behind dropped blanks, which do not.
  const std::string prose = testing_support::prose(2'000'000, random);
  EXPECT_TRUE(same_document(convert(prose, filter_bytes), model_document(prose)));
  EXPECT_TRUE(same_document(convert(prose.substr(0, 300'000), filter_bytes_by_byte),
                            model_document(prose.substr(0, 300'000))));
}

TEST_F(FilterTest, BackPatchAbovePosition65535) {
  const std::string input = std::string(70'000, 'a') + "\r\n\r\nb";
  const std::string out = convert_both(input);
  EXPECT_EQ(out, std::string(70'000, 'a') + "\r\n\r\nb");  // 0x8D at 70,001 became 0x0D
}

// A back-patch whose line end lies just before a block boundary of the input or of the output
// (the output lags behind by the dropped blanks).
TEST_P(FilterLoopTest, BackPatchAcrossBufferBoundaries) { back_patch_across_boundaries(); }

void FilterTest::back_patch_across_boundaries() {
  // kWriteRoom is where the first block converted in place ends: the room of an empty write
  // buffer.
  for (const std::size_t boundary : {kFileBlock / 4, kFileBlock / 2, kFileBlock, kWriteRoom}) {
    for (const std::size_t dropped : {0, 1, 2, 3}) {
      for (std::size_t shift = 0; shift < 8; ++shift) {
        SCOPED_TRACE(testing::Message() << boundary << " " << dropped << " " << shift);
        const std::string input = std::string(dropped, ' ') +
                                  std::string(boundary - 6 + shift - dropped, 'a') +
                                  "\r\n  \r\nb\r\n";
        convert_both(input);
      }
    }
  }
}

}  // namespace
}  // namespace morvanel
