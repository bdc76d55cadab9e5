/*
 * Builds the service's environment from the data locations, secrets and version, checks that each
 * value can be carried, and merges it over the inherited environment so the added variables take
 * precedence.
 */
#include "service/service_environment.hpp"

#include "platform/ascii.hpp"

#include <algorithm>

namespace zelmo::service {

EnvironmentMap service_environment(const DataLocations& locations, const Secretos& secrets,
                                   const std::string& version_text) {
  return {
      {"ZELMO_DB_URL", "file:" + service_path_text(locations.database_file)},
      {"ZELMO_UPLOADS_DIR", service_path_text(locations.uploads_directory)},
      {"ZELMO_MIGRATIONS_DIR", service_path_text(locations.migrations_directory)},
      {"ZELMO_STATIC_DIR", service_path_text(locations.static_directory)},
      {"ZELMO_JWT_SECRET", secrets.jwt},
      {"ZELMO_SCANNER_TOKEN", secrets.scanner},
      {"ZELMO_DB_ENCRYPTION_KEY", secrets.db},
      {"ZELMO_APP_VERSION", version_text},
      {"NODE_ENV", "production"},
  };
}

Result<void> check_environment_values(const EnvironmentMap& variables) {
  for (const auto& [name, value] : variables) {
    if (value.find('\0') != std::string::npos)
      return fail("the value for " + name + " contains a NUL character, which the service's environment can't carry");
  }
  return {};
}

std::vector<std::string> merge_environment(const std::vector<std::string>& inherited, const EnvironmentMap& additions) {
  std::vector<std::string> merged;
  merged.reserve(inherited.size() + additions.size());
  for (const auto& entry : inherited) {
    // An entry without '=' makes find return npos, so the whole entry counts as its name.
    const std::string_view name = std::string_view(entry).substr(0, entry.find('='));
    // Names are compared ignoring letter case, so an inherited "node_env=x" is dropped in favour
    // of the added NODE_ENV.
    const bool replaced = std::ranges::any_of(additions, [&](const auto& added) {
      return ascii::equal_ignoring_case(name, added.first);
    });
    if (!replaced) merged.push_back(entry);
  }
  // Additions follow all kept inherited entries, in the map's name order.
  for (const auto& [name, value] : additions) merged.push_back(name + "=" + value);
  return merged;
}

}  // namespace zelmo::service
