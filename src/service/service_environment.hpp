#pragma once
// The environment the service is started with.

#include "service/data_locations.hpp"
#include "service/secrets.hpp"

#include <map>
#include <string>
#include <vector>

namespace zelmo::service {

using EnvironmentMap = std::map<std::string, std::string>;

// The nine variables: data paths, the three secrets, the shell's version, NODE_ENV.
EnvironmentMap service_environment(const DataLocations& locations, const Secretos& secrets,
                                   const std::string& version_text);

// Fails when a value can't be carried by an environment variable (it holds a NUL, which
// would cut it short without a word). The error names the variable, never the value.
Result<void> check_environment_values(const EnvironmentMap& variables);

// `inherited` ("NAME=value" entries) with every entry of `additions` added, each replacing
// inherited variables whose names differ from it at most in letter case.
std::vector<std::string> merge_environment(const std::vector<std::string>& inherited, const EnvironmentMap& additions);

}  // namespace zelmo::service
