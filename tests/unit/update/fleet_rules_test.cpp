// The rules a fleet's manifest adds: its members and their refusals, how far a rollout has
// got, whether a manifest is stale by the till's clock or the server's, and where a
// channel's manifest and a manifest's signature are fetched from.

#include "update/fleet/fleet_fields.hpp"
#include "update/fleet/manifest_addresses.hpp"
#include "update/fleet/manifest_freshness.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace zelmo::update {
namespace {

using namespace std::chrono;
using json = nlohmann::json;

// Reference instant for every case below; the offsets in the tables are counted from it.
const sys_seconds NOON = sys_days(2026y / December / 16) + 12h;

// Null members count as absent. The sequence accepts the full unsigned 64-bit range but no
// negative, string or fractional value. Each refusal is a ManifestFormat error naming the field
// and the rule it broke.
TEST(FleetFields, MembersAreReadOrNamedInTheRefusal) {
  struct Case {
    const char* members;
    const char* error;  // empty: accepted
  };
  // The rollout member takes exactly one of two shapes, {percent} or {start, hours}. A bare
  // number, mixed keys or a start without hours get the shape message, while the right shape with
  // a bad value gets a message naming the inner key.
  const Case cases[] = {
      {R"({})", ""},
      {R"({"sequence":null,"expires":null,"rollout":null,"critical":null})", ""},
      {R"({"sequence":0,"expires":"2026-12-16T12:00:00Z","rollout":{"percent":100},"critical":false})", ""},
      {R"({"sequence":18446744073709551615})", ""},
      {R"({"rollout":{"start":"2026-12-16T12:00:00+01:00","hours":48}})", ""},
      {R"({"sequence":-1})", "invalid value for field `sequence`: expected a whole number from 0 up"},
      {R"({"sequence":"7"})", "invalid value for field `sequence`: expected a whole number from 0 up"},
      {R"({"sequence":7.5})", "invalid value for field `sequence`: expected a whole number from 0 up"},
      {R"({"expires":"2026-12-16"})", "invalid value for field `expires`: expected an RFC 3339 date-time with an offset"},
      {R"({"expires":1700000000})", "invalid value for field `expires`: expected an RFC 3339 date-time with an offset"},
      {R"({"rollout":{"percent":101}})", "invalid value for field `rollout`: `percent` must be a whole number from 0 to 100"},
      {R"({"rollout":{"percent":-1}})", "invalid value for field `rollout`: `percent` must be a whole number from 0 to 100"},
      {R"({"rollout":{"percent":"50"}})", "invalid value for field `rollout`: `percent` must be a whole number from 0 to 100"},
      {R"({"rollout":50})", "invalid value for field `rollout`: expected {\"percent\": N} or {\"start\": ..., \"hours\": H}"},
      {R"({"rollout":{"percent":5,"hours":3}})", "invalid value for field `rollout`: expected {\"percent\": N} or {\"start\": ..., \"hours\": H}"},
      {R"({"rollout":{"start":"2026-12-16T12:00:00Z"}})", "invalid value for field `rollout`: expected {\"percent\": N} or {\"start\": ..., \"hours\": H}"},
      {R"({"rollout":{"start":"mañana","hours":3}})", "invalid value for field `rollout`: `start` must be an RFC 3339 date-time with an offset"},
      {R"({"rollout":{"start":"2026-12-16T12:00:00Z","hours":0}})", "invalid value for field `rollout`: `hours` must be a whole number from 1 to 8784"},
      {R"({"critical":"yes"})", "invalid value for field `critical`: expected true or false"},
  };
  for (const Case& c : cases) {
    const auto fields = read_fleet_fields(json::parse(c.members));
    // An empty error string marks a row that must be read without refusal.
    if (std::string(c.error).empty()) {
      EXPECT_TRUE(fields) << c.members << ": " << fields.error().message;
    } else {
      ASSERT_FALSE(fields) << c.members;
      EXPECT_EQ(fields.error().message, c.error) << c.members;
      EXPECT_EQ(fields.error().kind, UpdateErrorKind::ManifestFormat);
    }
  }
  // The expiry keeps its offset: 13:00 at +01:00 is 12:00 UTC, so it equals NOON.
  const auto read = read_fleet_fields(json::parse(R"({"sequence":42,"expires":"2026-12-16T13:00:00+01:00"})"));
  ASSERT_TRUE(read);
  EXPECT_EQ(read->sequence, 42U);
  EXPECT_EQ(read->expires, NOON);
}

// A fixed percent applies as given. Critical lifts any non-zero share to 100 but never a stopped
// one. A timed rollout rises linearly from 0 at its start to 100 after its hours, rounding down:
// at 5 h 59 min of 10 h, 359 of 600 minutes is 59.8 %, giving 59.
TEST(FleetRollout, ShareOfGroupsOffered) {
  struct Case {
    const char* members;
    sys_seconds now;
    int percent;
  };
  // A manifest with no rollout member offers the release to the whole fleet.
  const Case cases[] = {
      {R"({})", NOON, 100},
      {R"({"rollout":{"percent":30}})", NOON, 30},
      {R"({"rollout":{"percent":0}})", NOON, 0},
      {R"({"rollout":{"percent":30},"critical":true})", NOON, 100},
      // Stopping a release holds even when it was published as critical.
      {R"({"rollout":{"percent":0},"critical":true})", NOON, 0},
      {R"({"rollout":{"start":"2026-12-16T12:00:00Z","hours":10}})", NOON - 1h, 0},
      {R"({"rollout":{"start":"2026-12-16T12:00:00Z","hours":10}})", NOON, 0},
      {R"({"rollout":{"start":"2026-12-16T12:00:00Z","hours":10}})", NOON + 1h, 10},
      {R"({"rollout":{"start":"2026-12-16T12:00:00Z","hours":10}})", NOON + 5h + 59min, 59},
      {R"({"rollout":{"start":"2026-12-16T12:00:00Z","hours":10}})", NOON + 10h, 100},
      {R"({"rollout":{"start":"2026-12-16T12:00:00Z","hours":10}})", NOON + 1000h, 100},
      {R"({"rollout":{"start":"2026-12-16T12:00:00Z","hours":10},"critical":true})", NOON - 1h, 100},
  };
  for (const Case& c : cases) {
    const auto fields = read_fleet_fields(json::parse(c.members));
    ASSERT_TRUE(fields) << c.members;
    // On failure the case is shown with how many seconds after NOON it was judged.
    EXPECT_EQ(rollout_percent(*fields, c.now), c.percent) << c.members << " at +" << (c.now - NOON).count() << " s";
  }
}

// judge_freshness compares the expiry with the till's clock. When a server date is present and far
// enough from the till's clock, the server's date decides instead, and a fresh result is reported
// as FreshByServer. Expiry counts as reached at the instant itself, and a manifest with no expiry
// is always fresh.
TEST(ManifestFreshness, TheTillsClockDecidesUnlessItIsFarFromTheServers) {
  using Verdict = Freshness::Verdict;
  struct Case {
    const char* what;
    std::optional<sys_seconds> expires;
    sys_seconds till;
    std::optional<sys_seconds> server;
    Verdict verdict;
  };
  // The offsets bracket the switch. A till 23 h 59 min 59 s ahead, with both clocks past expiry,
  // stays Expired. A till 25 h 1 s ahead, with the server an hour before expiry, turns
  // FreshByServer.
  const Case cases[] = {
      {"no expiry", std::nullopt, NOON + 9000h, NOON, Verdict::Fresh},
      {"before expiry", NOON, NOON - 1s, std::nullopt, Verdict::Fresh},
      {"at expiry", NOON, NOON, std::nullopt, Verdict::Expired},
      {"expired, no Date header", NOON, NOON + 1h, std::nullopt, Verdict::Expired},
      // A stale mirror sends its own current date: the clocks agree, the manifest is stale.
      {"expired, clocks agree", NOON, NOON + 1h, NOON + 1h + 5min, Verdict::Expired},
      {"expired, clocks a day apart", NOON, NOON + 30h, NOON + 6h + 1s, Verdict::Expired},
      // A till whose clock runs years ahead still reads a manifest the server calls fresh.
      {"till clock years ahead", NOON, NOON + 3 * 8766h, NOON - 2h, Verdict::FreshByServer},
      {"till clock ahead, server says expired too", NOON, NOON + 3 * 8766h, NOON + 1h, Verdict::Expired},
      {"till clock 25 h ahead", NOON, NOON + 24h, NOON - 1h - 1s, Verdict::FreshByServer},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(judge_freshness(c.expires, c.till, c.server).verdict, c.verdict) << c.what;
  }
  // till_clock_offset is the till time minus the server time, here 72 h.
  EXPECT_EQ(judge_freshness(NOON, NOON + 72h, NOON).till_clock_offset, 72h);
  // describe_offset reads as whole days, hours or minutes and drops the sign, so -5 h reads like 5
  // h.
  EXPECT_EQ(describe_offset(72h), "3 d\xC3\xAD" "as");
  EXPECT_EQ(describe_offset(-5h), "5 h");
  EXPECT_EQ(describe_offset(40min), "40 min");
}

// Only the GMT date form in the first line is read. Another zone, the dashed weekday form, an
// unrecognised month, an impossible day such as 31 Feb, hour 24 or a non-digit in the day all give
// nullopt.
TEST(ManifestFreshness, HttpDates) {
  EXPECT_EQ(parse_http_date("Wed, 16 Dec 2026 12:00:00 GMT"), NOON);
  EXPECT_EQ(parse_http_date("Sun, 06 Nov 1994 08:49:37 GMT"), sys_days(1994y / November / 6) + 8h + 49min + 37s);
  for (const char* bad : {"", "Wed, 16 Dec 2026 12:00:00 UTC", "Wed, 31 Feb 2026 12:00:00 GMT",
                          "Wed, 16 Dic 2026 12:00:00 GMT", "Wednesday, 16-Dec-26 12:00:00 GMT",
                          "Wed, 16 Dec 2026 24:00:00 GMT", "Wed, 1x Dec 2026 12:00:00 GMT"}) {
    EXPECT_EQ(parse_http_date(bad), std::nullopt) << bad;
  }
}

// Channel stable uses the configured address as it is. Any other channel replaces the last path
// segment with latest-<channel>.json, keeping query and fragment, and adds that segment when the
// address has no path. The signature address inserts .minisig at the end of the path, before any
// query.
TEST(ManifestAddresses, ChannelsSitBesideTheConfiguredManifest) {
  struct Case {
    const char* configured;
    const char* channel;
    const char* manifest;
    const char* signature;
  };
  const Case cases[] = {
      {"https://a.example/descargas/zelmo-pos/latest.json", "stable",
       "https://a.example/descargas/zelmo-pos/latest.json", "https://a.example/descargas/zelmo-pos/latest.json.minisig"},
      {"https://a.example/descargas/zelmo-pos/latest.json", "beta",
       "https://a.example/descargas/zelmo-pos/latest-beta.json",
       "https://a.example/descargas/zelmo-pos/latest-beta.json.minisig"},
      {"https://a.example/d/latest.json?caja=3#x", "piloto-norte", "https://a.example/d/latest-piloto-norte.json?caja=3#x",
       "https://a.example/d/latest-piloto-norte.json.minisig?caja=3#x"},
      {"https://a.example/manifest?v={{current_version}}", "beta", "https://a.example/latest-beta.json?v={{current_version}}",
       "https://a.example/latest-beta.json.minisig?v={{current_version}}"},
      {"https://a.example", "beta", "https://a.example/latest-beta.json", "https://a.example/latest-beta.json.minisig"},
  };
  // channel_manifest_url leaves placeholders in the query as they are, as the fourth row shows.
  for (const Case& c : cases) {
    const std::string manifest = channel_manifest_url(c.configured, c.channel);
    EXPECT_EQ(manifest, c.manifest) << c.configured << " " << c.channel;
    EXPECT_EQ(manifest_signature_url(manifest), c.signature) << c.configured << " " << c.channel;
  }
}

}  // namespace
}  // namespace zelmo::update
