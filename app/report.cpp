#include "app/report.h"

#include <new>
#include <string_view>

#include "console/console.h"
#include "failures/failures.h"
#include "numbers/clock.h"
#include "numbers/number_text.h"
#include "numbers/working.h"

namespace morvanel {

namespace {

// The texts are made into values where they are used: a value takes string memory, and a failure
// to get it is raised at that line.
constexpr std::string_view kCompletionHead = "            File Conversion Completed - ";
constexpr std::string_view kSeconds = " sec";
constexpr std::string_view kMinutes = " min  ";
constexpr std::string_view kHours = " hrs  ";

// number_to_text works in string memory too.
ByteString text_of(float value, Where where = Where::current()) {
  try {
    return ByteString(std::string_view(number_to_text(value)), where);
  } catch (const std::bad_alloc&) {
    raise_error(kOutOfStringSpace, where);
  }
}

}  // namespace

ByteString time_text(float elapsed) {
  const Working sixty = Working::of_single(60.0f);
  const Working hour = Working::of_single(3600.0f);
  const Working e = Working::of_single(elapsed);

  if (e < sixty) return text_of(elapsed) + ByteString(kSeconds);

  if (e < hour) {
    // q stays at working precision; only minutes and seconds are stored as singles.
    const Working q = e / sixty;
    const float minutes = whole_part(q).to_single();
    const float seconds = whole_part((q - Working::of_single(minutes)) * sixty).to_single();
    return text_of(minutes) + ByteString(kMinutes) + text_of(seconds) + ByteString(kSeconds);
  }

  const Working q = e / hour;
  const float hours = whole_part(q).to_single();
  const Working r = (q - Working::of_single(hours)) * sixty;
  const float minutes = whole_part(r).to_single();
  const float seconds = whole_part((r - Working::of_single(minutes)) * sixty).to_single();
  return text_of(hours) + ByteString(kHours) + text_of(minutes) + ByteString(kMinutes) +
         text_of(seconds) + ByteString(kSeconds);
}

void report_elapsed_time(float start_time) {
  const float end_time = time_of_day();
  // The difference of two singles is exact at working precision; it is rounded once, here.
  const float elapsed = (Working::of_single(end_time) - Working::of_single(start_time)).to_single();
  console().print_line(ByteString(kCompletionHead) + time_text(elapsed));
  console().print_line(ByteString());
  end_program();
}

}  // namespace morvanel
