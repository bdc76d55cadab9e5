// The updater's kept state: what each file reads as, what a write leaves behind, and the
// RFC 3339 moments the records are written in.

#include "update/rfc3339.hpp"
#include "update/update_state.hpp"

#include "install_scratch_folder.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <set>

namespace zelmo::update {
namespace {

using namespace std::chrono;
using testing::ScratchFolder;

// Creates the parent folders so a file can be planted before the state has written anything;
// binary mode keeps the bytes exact, with no newline conversion.
void put(const std::filesystem::path& file, const std::string& content) {
  std::filesystem::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary) << content;
}

// Each offset is subtracted to reach UTC: 13:30 at +01:30 and 09:00 at -03:00 are both 12:00. A
// fraction is dropped, not rounded, so .999 stays at 12:00:00. The leap second 23:59:60 reads as
// the next day's 00:00:00, and 00:30 at +01:00 falls back to 23:30 of the day before. A missing
// offset, February 29 of a non-leap year and a trailing space are all refused.
TEST(Rfc3339Moment, OffsetsAndFractionsNameTheSameMoment) {
  const sys_seconds noon = sys_days(2026y / December / 16) + 12h;
  struct Case {
    const char* text;
    std::optional<sys_seconds> moment;
  };
  const Case cases[] = {
      {"2026-12-16T12:00:00Z", noon},
      {"2026-12-16t12:00:00z", noon},
      {"2026-12-16T13:30:00+01:30", noon},
      {"2026-12-16T09:00:00-03:00", noon},
      {"2026-12-16T12:00:00.999Z", noon},
      {"2026-12-16T23:59:60Z", sys_days(2026y / December / 17) + 0s},
      {"2026-12-17T00:30:00+01:00", sys_days(2026y / December / 16) + 23h + 30min},
      {"2026-12-16T12:00:00", std::nullopt},
      {"2026-02-29T12:00:00Z", std::nullopt},
      {"2026-12-16T12:00:00Z ", std::nullopt},
  };
  for (const Case& c : cases) {
    // The parser and the validator must agree on every case: valid exactly when a moment is
    // parsed.
    EXPECT_EQ(parse_rfc3339(c.text), c.moment) << c.text;
    EXPECT_EQ(is_rfc3339_date_time(c.text), c.moment.has_value()) << c.text;
  }
  // Output is always in UTC with a "Z", zero-padded fields and no fraction.
  EXPECT_EQ(format_rfc3339_utc(noon + 5min + 7s), "2026-12-16T12:05:07Z");
  EXPECT_EQ(format_rfc3339_utc(sys_days(1999y / January / 1) + 0s), "1999-01-01T00:00:00Z");
}

TEST(UpdateStateGroup, AKeptGroupIsReadAndAnythingElseDrawsANewOneThatStays) {
  struct Case {
    std::optional<std::string> file;  // none: no file
    std::optional<int> kept;
  };
  const Case cases[] = {
      {std::nullopt, std::nullopt}, {"0\n", 0}, {"99", 99}, {"100\n", std::nullopt},
      {"-1\n", std::nullopt},       {"", std::nullopt}, {"4 2\n", std::nullopt}, {"abc", std::nullopt},
  };
  for (const Case& c : cases) {
    // A fresh scratch folder for each case, so no group file from an earlier case is read.
    ScratchFolder scratch;
    const UpdateState state(scratch.path() / "updater");
    if (c.file) put(state.folder() / ROLLOUT_GROUP_FILE, *c.file);
    EXPECT_EQ(state.rollout_group(), c.kept) << c.file.value_or("(none)");
    const auto drawn = state.rollout_group_or_draw();
    ASSERT_TRUE(drawn) << drawn.error().message;
    EXPECT_GE(*drawn, 0);
    EXPECT_LT(*drawn, ROLLOUT_GROUPS);
    // When a valid group was kept, drawing returns it rather than a new one.
    if (c.kept) {
      EXPECT_EQ(*drawn, *c.kept);
    }
    // Drawn once: every later read gives the same group.
    EXPECT_EQ(state.rollout_group(), *drawn);
    EXPECT_EQ(state.rollout_group_or_draw().value_or(-1), *drawn);
  }
}

TEST(UpdateStateGroup, DrawsSpreadOverTheGroups) {
  ScratchFolder scratch;
  std::set<int> seen;
  for (int i = 0; i < 400; ++i) {
    // A separate folder for each iteration, so each state has no kept group and draws anew.
    const UpdateState state(scratch.path() / std::to_string(i));
    // -1 stands for a draw that failed, which the check below rules out.
    seen.insert(state.rollout_group_or_draw().value_or(-1));
  }
  EXPECT_FALSE(seen.contains(-1));
  // 400 fair draws over 100 groups miss more than 40 groups with a chance far below 1e-9.
  EXPECT_GT(seen.size(), 60U);
}

TEST(UpdateStateSequence, OnlyEverRises) {
  ScratchFolder scratch;
  const UpdateState state(scratch.path() / "updater");
  EXPECT_EQ(state.highest_sequence(), std::nullopt);
  // Each pair is (offered, kept afterwards): a lower offer leaves the kept value alone, the
  // largest 64-bit value is stored exactly, and 0 after it does not wrap around.
  const std::pair<std::uint64_t, std::uint64_t> steps[] = {{5, 5}, {3, 5}, {5, 5}, {6, 6}, {18446744073709551615ULL, 18446744073709551615ULL}, {0, 18446744073709551615ULL}};
  for (const auto& [offered, kept] : steps) {
    ASSERT_TRUE(state.raise_highest_sequence(offered));
    EXPECT_EQ(state.highest_sequence(), kept) << offered;
  }
  // An unreadable sequence file reads as none, not as zero.
  put(state.folder() / HIGHEST_SEQUENCE_FILE, "garbage");
  EXPECT_EQ(state.highest_sequence(), std::nullopt);
}

TEST(UpdateStateRecords, LastCheckAndWaitingOfferRoundTripAndBadFilesReadAsNone) {
  ScratchFolder scratch;
  const UpdateState state(scratch.path() / "updater");
  EXPECT_EQ(state.last_check(), std::nullopt);
  EXPECT_EQ(state.waiting_offer(), std::nullopt);
  const sys_seconds moment = sys_days(2026y / December / 16) + 20h + 1min;

  ASSERT_TRUE(state.record_check({moment, "offered 1.2.0"}));
  const auto check = state.last_check();
  ASSERT_TRUE(check);
  EXPECT_EQ(check->time, moment);
  EXPECT_EQ(check->result, "offered 1.2.0");
  // The written check file may be read and written by its owner only.
  EXPECT_EQ(std::filesystem::status(state.folder() / LAST_CHECK_FILE).permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);

  ASSERT_TRUE(state.keep_waiting_offer({"1.2.0", moment}));
  ASSERT_TRUE(state.waiting_offer());
  EXPECT_EQ(state.waiting_offer()->version, "1.2.0");
  EXPECT_EQ(state.waiting_offer()->found, moment);
  ASSERT_TRUE(state.forget_waiting_offer());
  EXPECT_EQ(state.waiting_offer(), std::nullopt);
  // Forgetting when no offer is waiting still succeeds.
  EXPECT_TRUE(state.forget_waiting_offer());

  // An empty file, a JSON array, a time that is not RFC 3339 and a record without its result each
  // read as no check at all.
  for (const char* bad : {"", "[]", R"({"time":"yesterday","result":"x"})", R"({"time":"2026-12-16T20:01:00Z"})"}) {
    put(state.folder() / LAST_CHECK_FILE, bad);
    EXPECT_EQ(state.last_check(), std::nullopt) << bad;
  }
}

}  // namespace
}  // namespace zelmo::update
