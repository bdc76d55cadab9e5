/*
 * Reads the optional fleet members of a parsed manifest into a FleetFields value, and turns the
 * result into the share of rollout groups offered at a given moment. read_fleet_fields checks each
 * member in turn. member() treats null the same as a missing member, and the first bad value stops
 * the read with a ManifestFormat error from field_fail. whole_number takes only JSON integers
 * inside a range, so 50.0 or "50" are refused. rollout_percent then reads the filled struct: a
 * fixed percent of 0 comes before everything, critical gives 100, and a growing rollout rises
 * linearly from start to start plus span.
 */
#include "update/fleet/fleet_fields.hpp"

#include "update/rfc3339.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>

namespace zelmo::update {
namespace {

using json = nlohmann::json;

std::unexpected<UpdateError> field_fail(std::string_view field, std::string_view why) {
  return update_fail(UpdateErrorKind::ManifestFormat,
                     "invalid value for field `" + std::string(field) + "`: " + std::string(why));
}

const json* member(const json& object, const char* name) {
  const auto it = object.find(name);
  // A null member returns nullptr, so {"expires": null} reads exactly like a manifest without
  // "expires".
  if (it == object.end() || it->is_null()) return nullptr;
  return &*it;
}

// A whole number in [low, high], written as a JSON integer.
std::optional<std::int64_t> whole_number(const json& value, std::int64_t low, std::int64_t high) {
  // The unsigned value is compared with `high` before the cast, so a number above the int64 range
  // is refused instead of wrapping into range.
  if (value.is_number_unsigned()) {
    const auto number = value.get<std::uint64_t>();
    if (number > static_cast<std::uint64_t>(high) || static_cast<std::int64_t>(number) < low) return std::nullopt;
    return static_cast<std::int64_t>(number);
  }
  if (!value.is_number_integer()) return std::nullopt;
  const auto number = value.get<std::int64_t>();
  if (number < low || number > high) return std::nullopt;
  return number;
}

UpdateResult<void> read_rollout(const json& rollout, FleetFields& fields) {
  if (!rollout.is_object()) return field_fail("rollout", "expected {\"percent\": N} or {\"start\": ..., \"hours\": H}");
  const json* percent = member(rollout, "percent");
  const json* start = member(rollout, "start");
  const json* hours = member(rollout, "hours");
  // Only two shapes are accepted: "percent" alone, or "start" and "hours" together without
  // "percent". A mix such as percent plus start falls through to the error at the end.
  if (percent != nullptr && start == nullptr && hours == nullptr) {
    const auto value = whole_number(*percent, 0, 100);
    if (!value) return field_fail("rollout", "`percent` must be a whole number from 0 to 100");
    fields.fixed_rollout = FixedRollout{static_cast<int>(*value)};
    return {};
  }
  if (percent == nullptr && start != nullptr && hours != nullptr) {
    const auto moment = start->is_string() ? parse_rfc3339(start->get<std::string>()) : std::nullopt;
    if (!moment) return field_fail("rollout", "`start` must be an RFC 3339 date-time with an offset");
    // Up to a year: a rollout longer than that is a typing error, not a plan.
    const auto length = whole_number(*hours, 1, 24 * 366);
    // 24 * 366 = 8784, the bound the message names.
    if (!length) return field_fail("rollout", "`hours` must be a whole number from 1 to 8784");
    // Hours become the seconds span, e.g. 48 becomes 172800 s.
    fields.growing_rollout = GrowingRollout{*moment, std::chrono::hours(*length)};
    return {};
  }
  return field_fail("rollout", "expected {\"percent\": N} or {\"start\": ..., \"hours\": H}");
}

}  // namespace

UpdateResult<FleetFields> read_fleet_fields(const nlohmann::json& manifest) {
  FleetFields fields;
  // A manifest that is not an object yields the defaults (no sequence, no expiry, no rollout, not
  // critical), not an error.
  if (!manifest.is_object()) return fields;
  if (const json* sequence = member(manifest, "sequence")) {
    // Negative integers are refused, so the unsigned read below keeps the value.
    if (!sequence->is_number_unsigned() && !(sequence->is_number_integer() && sequence->get<std::int64_t>() >= 0)) {
      return field_fail("sequence", "expected a whole number from 0 up");
    }
    fields.sequence = sequence->get<std::uint64_t>();
  }
  if (const json* expires = member(manifest, "expires")) {
    const auto moment = expires->is_string() ? parse_rfc3339(expires->get<std::string>()) : std::nullopt;
    if (!moment) return field_fail("expires", "expected an RFC 3339 date-time with an offset");
    fields.expires = moment;
    // The text as written is kept alongside the parsed moment.
    fields.expires_text = expires->get<std::string>();
  }
  if (const json* rollout = member(manifest, "rollout")) {
    // The rollout error is passed on unchanged, and "critical" is then not read.
    if (auto read = read_rollout(*rollout, fields); !read) return std::unexpected(read.error());
  }
  if (const json* critical = member(manifest, "critical")) {
    if (!critical->is_boolean()) return field_fail("critical", "expected true or false");
    fields.critical = critical->get<bool>();
  }
  return fields;
}

int rollout_percent(const FleetFields& fields, std::chrono::sys_seconds now) {
  // Rollout 0 is how a bad release is stopped, so it holds even for a critical one.
  if (fields.fixed_rollout && fields.fixed_rollout->percent == 0) return 0;
  if (fields.critical) return 100;
  if (fields.fixed_rollout) return fields.fixed_rollout->percent;
  if (fields.growing_rollout) {
    const auto elapsed = now - fields.growing_rollout->start;
    // At or before the start, no group is offered the release.
    if (elapsed <= std::chrono::seconds::zero()) return 0;
    if (elapsed >= fields.growing_rollout->span) return 100;
    // Span 10 h (36000 s) and 9000 s elapsed gives 9000 * 100 / 36000 = 25. The division rounds
    // down, so 100 comes only from the check above.
    return static_cast<int>(elapsed.count() * 100 / fields.growing_rollout->span.count());
  }
  // Without any rollout member, every group is offered the release.
  return 100;
}

}  // namespace zelmo::update
