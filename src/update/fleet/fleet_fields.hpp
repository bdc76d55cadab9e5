#pragma once
// The manifest members that run a fleet: "sequence" (never goes down), "expires" (RFC 3339;
// a stale manifest is refused), "rollout" (which rollout groups are offered the release yet)
// and "critical" (offered to every group at once). All optional; null counts as absent.

#include "update/update_error.hpp"

#include <nlohmann/json_fwd.hpp>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

namespace zelmo::update {

// Groups below `percent` are offered the release.
struct FixedRollout {
  int percent = 100;  // 0 to 100
};

// The share of groups offered grows evenly from 0 at `start` to 100 after `hours`.
struct GrowingRollout {
  std::chrono::sys_seconds start{};
  std::chrono::seconds span{};  // more than 0
};

struct FleetFields {
  std::optional<std::uint64_t> sequence;
  std::optional<std::chrono::sys_seconds> expires;
  std::optional<std::string> expires_text;
  std::optional<FixedRollout> fixed_rollout;
  std::optional<GrowingRollout> growing_rollout;
  bool critical = false;
};

// Errors (kind ManifestFormat) name the member, e.g. "invalid value for field `rollout`: ...".
UpdateResult<FleetFields> read_fleet_fields(const nlohmann::json& manifest);

// The share of groups (0 to 100) offered the release at `now`: 100 without a rollout or
// for a critical release, except that {"percent": 0} stops a critical release too.
int rollout_percent(const FleetFields& fields, std::chrono::sys_seconds now);

}  // namespace zelmo::update
