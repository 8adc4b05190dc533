#include "app/report.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstdlib>
#include <string>
#include <string_view>

#include "console/console.h"
#include "failures/failures.h"
#include "numbers/clock_test_support.h"
#include "numbers/number_text.h"
#include "numbers/working.h"
#include "tests/screen_texts.h"

namespace morvanel {
namespace {

constexpr std::string_view kHead = screen_texts::kCompletedHead;

TEST(TimeTextTest, Table) {
  struct Case {
    float elapsed;
    const char* text;
  };
  const Case cases[] = {
      {0.0f, " 0 sec"},
      {0.046875f, " .046875 sec"},
      {0.05078125f, " 5.078125E-02 sec"},  // more than 7 decimal places: exponent form
      {0.10986328125f, " .1098633 sec"},
      {5.5f, " 5.5 sec"},
      {59.99f, " 59.99 sec"},
      {59.999755859375f, " 59.99976 sec"},
      {60.0f, " 1 min   0 sec"},
      {61.0f, " 1 min   0 sec"},  // 0 seconds, not 1
      {61.05078125f, " 1 min   1 sec"},
      {62.0f, " 1 min   1 sec"},  // 1 second, not 2
      {75.0f, " 1 min   15 sec"},
      {150.5f, " 2 min   30 sec"},
      {3599.94f, " 59 min   59 sec"},
      {3600.0f, " 1 hrs   0 min   0 sec"},
      {3601.0f, " 1 hrs   0 min   1 sec"},
      {3660.0f, " 1 hrs   0 min   59 sec"},  // not 1 minute 0 seconds
      {3661.0f, " 1 hrs   1 min   1 sec"},
      {3725.0f, " 1 hrs   2 min   5 sec"},
      {7200.0f, " 2 hrs   0 min   0 sec"},
      {86399.0f, " 23 hrs   59 min   58 sec"},  // 58 seconds, not 59
      {86399.9921875f, " 23 hrs   59 min   59 sec"},
      {-86380.25f, "-86380.25 sec"},
      {-0.0f, " 0 sec"},
      {-5.5f, "-5.5 sec"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(time_text(c.elapsed).str(), c.text) << c.elapsed;
  }
  // The longest form: the completion line fits the 80 columns.
  EXPECT_LE(kHead.size() + time_text(86399.9921875f).size(), 65u);
}

// A conversion run between two fixed clock readings, on a console of its own.
class ReportTest : public ::testing::Test {
 protected:
  void SetUp() override { install_console(&screen_); }
  void TearDown() override { install_console(nullptr); }

  // Takes start_time at the first reading, reports at the second; returns how the program ended.
  EndKind run(ClockReading start, ClockReading end) {
    ClockReading now = start;
    testing_support::ScriptedClock clock([&now] { return now; });
    const float start_time = time_of_day();
    now = end;
    try {
      report_elapsed_time(start_time);
    } catch (const ProgramEnd& e) {
      return e.kind;
    }
    ADD_FAILURE() << "report_elapsed_time returned";
    return EndKind::failure;
  }

  std::string row(int n) const {
    std::string text = screen_.row_text(n);
    text.erase(text.find_last_not_of(' ') + 1);
    return text;
  }

  Console screen_{80, 25, 12, 1};
};

TEST_F(ReportTest, WorkedConversions) {
  struct Case {
    ClockReading start;
    ClockReading end;
    const char* time;
  };
  const Case cases[] = {
      {{1, 15, 0, 0}, {1, 15, 0, 11}, " .1098633 sec"},
      {{12, 0, 0, 0}, {12, 0, 0, 5}, " 5.078125E-02 sec"},
      {{14, 30, 15, 22}, {14, 31, 16, 27}, " 1 min   1 sec"},
      {{23, 59, 50, 50}, {0, 0, 10, 25}, "-86380.25 sec"},  // across midnight: no correction
      {{0, 0, 0, 0}, {0, 1, 0, 0}, " 1 min   0 sec"},
      {{0, 0, 0, 0}, {1, 0, 0, 0}, " 1 hrs   0 min   0 sec"},
      {{10, 0, 0, 0}, {10, 0, 0, 0}, " 0 sec"},
  };
  for (const Case& c : cases) {
    screen_.clear_screen();
    screen_.move_cursor(12, 1);
    EXPECT_EQ(run(c.start, c.end), EndKind::normal);
    EXPECT_EQ(row(12), std::string(kHead) + c.time);
    EXPECT_EQ(row(13), "");  // the empty line
    EXPECT_EQ(screen_.row(), 14);
    EXPECT_EQ(screen_.column(), 1);
  }
}

class CapturedOutput : public OutputSink {
 public:
  void write(std::string_view bytes) override { bytes_.append(bytes); }
  const std::string& bytes() const { return bytes_; }

 private:
  std::string bytes_;
};

TEST_F(ReportTest, RedirectedOutputGetsTheLineAndAnEmptyLine) {
  CapturedOutput output;
  screen_.redirect_output(&output);
  EXPECT_EQ(run({14, 30, 15, 22}, {14, 31, 16, 27}), EndKind::normal);
  EXPECT_EQ(output.bytes(), std::string(kHead) + " 1 min   1 sec\r\n\r\n");
  screen_.redirect_output(nullptr);
}

#if LDBL_MANT_DIG == 64 && (defined(__x86_64__) || defined(__i386__))
// The same steps on the x87 unit: long double is the 80-bit format, each operation rounded to
// 64 bits and to nearest.
std::string hardware_time_text(float elapsed) {
  const long double e = elapsed;
  if (e < 60.0L) return number_to_text(elapsed) + " sec";
  if (e < 3600.0L) {
    const long double q = e / 60.0L;
    const auto minutes = static_cast<float>(std::floor(q));
    const auto seconds = static_cast<float>(std::floor((q - minutes) * 60.0L));
    return number_to_text(minutes) + " min  " + number_to_text(seconds) + " sec";
  }
  const long double q = e / 3600.0L;
  const auto hours = static_cast<float>(std::floor(q));
  const long double r = (q - hours) * 60.0L;
  const auto minutes = static_cast<float>(std::floor(r));
  const auto seconds = static_cast<float>(std::floor((r - minutes) * 60.0L));
  return number_to_text(hours) + " hrs  " + number_to_text(minutes) + " min  " +
         number_to_text(seconds) + " sec";
}

// The text for the elapsed time k hundredths (the single nearest k / 100), in software and on
// the hardware.
void compare_hundredth(int k) {
  const float elapsed = (Working::of_integer(k) / Working::of_integer(100)).to_single();
  ASSERT_EQ(elapsed, static_cast<float>(static_cast<long double>(k) / 100.0L)) << k;
  ASSERT_EQ(time_text(elapsed).str(), hardware_time_text(elapsed)) << k;
}

// Every whole hundredth from -86,399.99 to 86,399.99 is the full sweep, 17,279,999 texts; it
// runs with MORVANEL_FULL_SWEEP=1 in the environment (about 15 seconds):
//   MORVANEL_FULL_SWEEP=1 build/app/app_report_test --gtest_filter='*Sweep*'
// Otherwise every 7th hundredth and every whole second are compared. The sweep is cut into
// ranges of hundredths, one test each: the seconds form (negative values included), the
// minutes form, and the hours form in four parts.
struct SweepRange {
  int first;
  int last;
};
// Test names show the range, not the bytes of the struct.
void PrintTo(const SweepRange& r, std::ostream* os) { *os << r.first << ".." << r.last; }

class TimeTextSweepTest : public ::testing::TestWithParam<SweepRange> {};

TEST_P(TimeTextSweepTest, SoftwareAndTheX87GiveTheSameTexts) {
  const char* full = std::getenv("MORVANEL_FULL_SWEEP");
  const bool every = full != nullptr && std::string_view(full) == "1";
  const SweepRange range = GetParam();
  for (int k = range.first; k <= range.last; k += every ? 1 : 7) {
    compare_hundredth(k);
    if (::testing::Test::HasFatalFailure()) return;
  }
  if (every) return;
  for (int k = range.first + (100 - range.first % 100) % 100; k <= range.last; k += 100) {
    compare_hundredth(k);
    if (::testing::Test::HasFatalFailure()) return;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Hundredths, TimeTextSweepTest,
    ::testing::Values(SweepRange{-8'639'999, 5'999}, SweepRange{6'000, 359'999},
                      SweepRange{360'000, 2'429'999}, SweepRange{2'430'000, 4'499'999},
                      SweepRange{4'500'000, 6'569'999}, SweepRange{6'570'000, 8'639'999}));
#else
TEST(TimeTextSweepTest, NeedsX87LongDouble) {
  GTEST_SKIP() << "long double is not the x87 80-bit format here";
}
#endif

}  // namespace
}  // namespace morvanel
