// When the background checks run and when a waiting update is installed without asking.
#include "update/schedule/background_updates.hpp"
#include "update/schedule/check_timing.hpp"

#include <gtest/gtest.h>

#include <string>

namespace zelmo::update {
namespace {

using std::chrono::hours;
using std::chrono::milliseconds;
using std::chrono::minutes;
using std::chrono::seconds;

// Per these cases the delay is interval × (0.9 + 0.2 × unit), with unit clamped to [0, 1] and the
// result floored at one second. For 6 h (21,600,000 ms), unit 0 gives 0.9× = 19,440,000. For 10 s,
// unit 0.25 gives 0.95× = 9,500 ms. For 1 s, 0.9× = 900 ms is raised to 1,000.
TEST(CheckDelay, StaysWithinATenthOfTheIntervalEitherWay) {
  struct Case {
    seconds interval;
    double unit;
    milliseconds expected;
  };
  const Case cases[] = {
      {hours(6), 0.0, milliseconds(19'440'000)},   // 5 h 24 min
      {hours(6), 0.5, milliseconds(21'600'000)},   // the interval itself
      {hours(6), 1.0, milliseconds(23'760'000)},   // 6 h 36 min
      {hours(6), -3.0, milliseconds(19'440'000)},  // out of range: clamped
      {hours(6), 7.0, milliseconds(23'760'000)},
      {seconds(10), 0.25, milliseconds(9'500)},
      {seconds(1), 0.0, milliseconds(1'000)},  // never under a second
  };
  for (const Case& c : cases) {
    EXPECT_EQ(jittered_check_delay(c.interval, c.unit), c.expected)
        << c.interval.count() << " s, unit " << c.unit;
  }
}

TEST(InstallWindow, HoldsItsMinutesAndNoOthers) {
  struct Case {
    policy::InstallWindow window;
    int minute_of_day;
    bool inside;
  };
  // A window covers minutes [start, start + length) and wraps at midnight. Night is 120–299.
  // Over-midnight is 1380–1439 and then 0–59. A 24 h length covers every minute wherever it
  // starts.
  const policy::InstallWindow night{hours(2), minutes(180)};          // 02:00 to 05:00
  const policy::InstallWindow over_midnight{minutes(23 * 60), hours(2)};  // 23:00 to 01:00
  const policy::InstallWindow whole_day{minutes(600), hours(24)};
  const Case cases[] = {
      {night, 119, false},  {night, 120, true},   {night, 299, true},   {night, 300, false},
      {night, 1439, false}, {over_midnight, 1379, false}, {over_midnight, 1380, true},
      {over_midnight, 1439, true}, {over_midnight, 0, true}, {over_midnight, 59, true},
      {over_midnight, 60, false}, {whole_day, 0, true}, {whole_day, 599, true}, {whole_day, 1439, true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(inside_install_window(c.window, minutes(c.minute_of_day)), c.inside)
        << "start " << c.window.start.count() << " length " << c.window.length.count() << " at " << c.minute_of_day;
  }
}

// Due only when there is a window, the local time is known and inside it, and the idle time is
// known and at least the threshold.
TEST(InstallIsDue, OnlyInsideTheWindowWithNobodyAtTheTill) {
  const policy::InstallWindow night{hours(2), minutes(180)};
  const Result<minutes> at_three = minutes(180);
  const Result<minutes> at_noon = minutes(720);
  const Result<minutes> clock_unknown = fail("no local time");
  struct Case {
    const char* what;
    std::optional<policy::InstallWindow> window;
    const Result<minutes>* now;
    std::optional<milliseconds> idle;
    bool due;
  };
  const Case cases[] = {
      {"inside, idle long enough", night, &at_three, milliseconds(300'000), true},
      {"inside, idle longer", night, &at_three, hours(3), true},
      {"inside, someone typed a moment ago", night, &at_three, milliseconds(299'999), false},
      {"inside, idle time unknown", night, &at_three, std::nullopt, false},
      {"outside the window", night, &at_noon, hours(3), false},
      {"local time unknown", night, &clock_unknown, hours(3), false},
      {"no window in the policy", std::nullopt, &at_three, hours(3), false},
  };
  for (const Case& c : cases) {
    // The threshold is 300 s = 300,000 ms, so 299,999 ms idle falls one millisecond short.
    EXPECT_EQ(install_is_due(c.window, *c.now, c.idle, seconds(300)), c.due) << c.what;
  }
}

TEST(WaitingUpdateTitle, NamesTheVersionAfterTheTitle) {
  EXPECT_EQ(waiting_update_title("Zelmo POS", "1.4.0-rc.1"), "Zelmo POS \xE2\x80\x94 actualizaci\xC3\xB3n 1.4.0-rc.1 pendiente");
}

}  // namespace
}  // namespace zelmo::update
