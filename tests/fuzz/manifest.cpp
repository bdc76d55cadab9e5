// The update manifest, from response body to the package this build would download: the
// JSON decoding with its depth limit, the manifest's rules, the version order and the
// platform choice, exactly as a check runs them on a server's answer; and the fleet members
// (sequence, expiry, rollout), whose share of groups always stays within 0 to 100.

#include "driver/fuzz_target.hpp"
#include "update/build_target.hpp"
#include "update/fleet/fleet_fields.hpp"
#include "update/manifest.hpp"
#include "update/semver.hpp"
#include "update/url.hpp"

#include <nlohmann/json.hpp>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace zelmo::update;
  auto document = decode_manifest_body(zelmo::fuzz::as_text(data, size));
  if (!document) return 0;
  if (const auto fields = read_fleet_fields(*document)) {
    for (const auto seconds : {0LL, 1'800'000'000LL, -62'000'000'000LL, 250'000'000'000LL}) {
      const int percent = rollout_percent(*fields, std::chrono::sys_seconds(std::chrono::seconds(seconds)));
      FUZZ_REQUIRE(percent >= 0 && percent <= 100);
    }
  } else {
    FUZZ_REQUIRE(!fields.error().message.empty());
  }
  const auto manifest = read_update_manifest(std::move(*document));
  if (!manifest) {
    FUZZ_REQUIRE(!manifest.error().message.empty());
    return 0;
  }
  FUZZ_REQUIRE(parse_semver(manifest->version.text()).has_value());

  const zelmo::config::SemanticVersion current{1, 0, 2, {}, {}};
  (void)compare_versions(manifest->version, current);
  for (const auto* target : {"nsis", "unknown"}) {
    const auto package = select_package(*manifest, target_platform_keys({"windows", "x86_64", target}));
    if (!package) continue;
    // Whatever is offered is an absolute URL the download can use as it is.
    FUZZ_REQUIRE(parse_absolute_url(package->url).has_value());
  }
  return 0;
}
