#pragma once
// `zelmo-pos --update-status`: what a support person asks first about updates on this till,
// answered without a display and without touching anything: the running version, the
// channel and version pin the administrator chose, the till's rollout group, the last check
// and its result, the update waiting if any, and the install window.

#include "config/shell_configuration.hpp"
#include "policy/administrator_policy.hpp"
#include "update/update_state.hpp"

#include <optional>
#include <string>
#include <vector>

namespace zelmo::shell {

// The report, one "name: value" line each.
std::string update_status_report(const config::ShellConfiguration& configuration, const policy::UpdatePolicy& policy,
                                 const update::UpdateState& state);

// When `--update-status` is the only argument after the program path: reads the policy and
// the updater's state, writes the report to standard output and gives the exit code 0. Any
// other start gives none.
std::optional<int> answer_update_status_request(const config::ShellConfiguration& configuration,
                                                const std::vector<std::string>& arguments);

}  // namespace zelmo::shell
