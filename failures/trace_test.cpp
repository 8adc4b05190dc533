/*
 * Checks address parsing, then the search on a small temporary tree, then the whole way back from
 * a raised failure to its source line. The expected addresses come from address_of, as in the
 * search itself, so the tests do not depend on particular hash values. The last test reads this
 * very source from the built tree, so the file must still match what was compiled.
 */
#include "failures/trace.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "failures/failures.h"

namespace morvanel {
namespace {

namespace fs = std::filesystem;

TEST(ParseAddress, ReadsTheReportForm) {
  struct Case {
    const char* text;
    std::optional<std::uint32_t> value;
  };
  // Covers both letter cases and a small value, then a missing colon, a bad last digit, one digit
  // too many, no text and a wrong separator.
  const Case cases[] = {
      {"1A2B:3C4D", 0x1A2B3C4Du}, {"ffff:0000", 0xFFFF0000u}, {"0000:0001", 1u},
      {"1A2B3C4D", std::nullopt}, {"1A2B:3C4G", std::nullopt}, {"1A2B:3C4D5", std::nullopt},
      {"", std::nullopt},         {"1A2B-3C4D", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(parse_address(c.text), c.value) << c.text;
}

class TempTree : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "trace-XXXXXX").string();
    // mkdtemp writes the final name over the X's in place, so it needs a modifiable buffer, and
    // root_ is taken from it only afterwards.
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    root_ = pattern;
  }
  void TearDown() override { fs::remove_all(root_); }
  void write(const fs::path& relative, const std::string& text) {
    fs::create_directories((root_ / relative).parent_path());
    // The temporary stream closes at the end of the statement, so the text is on disk before a
    // search reads it.
    std::ofstream(root_ / relative) << text;
  }
  fs::path root_;
};

TEST_F(TempTree, FindsTheLineByBaseNameAndLineNumber) {
  const std::string text = "one\ntwo\nopen_output(name, 2);\nfour\n";
  write("app/step.cpp", text);
  write("build/app/step.cpp", text);    // a build folder holds no source
  write("app/step.txt", text);          // nor do other files
  write("other/step.h", "one\ntwo\n");  // the same base name, too short to reach line 3
  const auto sites = find_call_sites(address_of(Where::current("step.cpp", 3)), root_);
  ASSERT_EQ(sites.size(), 1u);
  EXPECT_EQ(sites[0].file, fs::path("app/step.cpp"));
  EXPECT_EQ(sites[0].line, 3u);
  EXPECT_EQ(sites[0].text, "open_output(name, 2);");
  EXPECT_TRUE(find_call_sites(address_of(Where::current("step.cpp", 5)), root_).empty());
}

// A real failure: its report's address leads back to the line of the call that raised it.
TEST(Trace, LeadsFromARaisedFailureToItsCall) {
  std::uint32_t address = 0;
  unsigned line = 0;
  try {
    // Must stay directly above the raising call, because the expected number is that of the next
    // line.
    line = __LINE__ + 1;
    raise_error(kDiskFull);
  } catch (const ProgramEnd& end) {
    address = end.address;
  }
  const auto sites = find_call_sites(address, MORVANEL_SOURCE_TREE);
  ASSERT_EQ(sites.size(), 1u);
  EXPECT_EQ(sites[0].file, fs::path("failures/trace_test.cpp"));
  EXPECT_EQ(sites[0].line, line);
  EXPECT_NE(sites[0].text.find("raise_error(kDiskFull)"), std::string::npos);
}

}  // namespace
}  // namespace morvanel
