#include "app/report.h"

#include <string_view>

#include "console/console.h"
#include "failures/failures.h"
#include "numbers/clock.h"
#include "numbers/number_text.h"
#include "numbers/working.h"

namespace morvanel {

namespace {

const ByteString kCompletionHead = "            File Conversion Completed - ";
const ByteString kSeconds = " sec";
const ByteString kMinutes = " min  ";
const ByteString kHours = " hrs  ";

ByteString text_of(float value) { return ByteString(std::string_view(number_to_text(value))); }

}  // namespace

ByteString time_text(float elapsed) {
  const Working sixty = Working::of_single(60.0f);
  const Working hour = Working::of_single(3600.0f);
  const Working e = Working::of_single(elapsed);

  if (e < sixty) return text_of(elapsed) + kSeconds;

  if (e < hour) {
    // q stays at working precision; only minutes and seconds are stored as singles.
    const Working q = e / sixty;
    const float minutes = whole_part(q).to_single();
    const float seconds = whole_part((q - Working::of_single(minutes)) * sixty).to_single();
    return text_of(minutes) + kMinutes + text_of(seconds) + kSeconds;
  }

  const Working q = e / hour;
  const float hours = whole_part(q).to_single();
  const Working r = (q - Working::of_single(hours)) * sixty;
  const float minutes = whole_part(r).to_single();
  const float seconds = whole_part((r - Working::of_single(minutes)) * sixty).to_single();
  return text_of(hours) + kHours + text_of(minutes) + kMinutes + text_of(seconds) + kSeconds;
}

void report_elapsed_time(float start_time) {
  const float end_time = time_of_day();
  // The difference of two singles is exact at working precision; it is rounded once, here.
  const float elapsed = (Working::of_single(end_time) - Working::of_single(start_time)).to_single();
  console().print_line(kCompletionHead + time_text(elapsed));
  console().print_line(ByteString());
  end_program();
}

}  // namespace morvanel
