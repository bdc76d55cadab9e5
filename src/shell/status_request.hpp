#pragma once
// `zelmo-pos --status` and `zelmo-pos --update-status`: what a support person asks first about
// a till, answered without a display and without changing anything. --update-status is the
// update part: the running version, whether this copy updates itself at all (and why not),
// the channel and version pin the administrator chose, the till's rollout group, the last
// check and its result, the update waiting if any, and the install window. --status adds
// kiosk mode, printing (silent or not, the printer asked for, the default printer and how its
// queue stands), the policy's notes and how the last start went.

#include "config/shell_configuration.hpp"
#include "platform/printer_queues.hpp"
#include "policy/policy_parser.hpp"
#include "shell/run_record.hpp"
#include "update/self_update.hpp"
#include "update/update_state.hpp"

#include <optional>
#include <string>
#include <vector>

namespace zelmo::shell {

inline constexpr std::string_view STATUS_OPTION = "--status";
inline constexpr std::string_view UPDATE_STATUS_OPTION = "--update-status";

using update::SelfUpdate;
using update::self_update_of;

// The update lines, one "name: value" each.
std::string update_status_report(const config::ShellConfiguration& configuration, const policy::UpdatePolicy& policy,
                                 SelfUpdate self_update, const update::UpdateState& state);

// What the print system said, or why it said nothing.
using PrinterQueues = platform::PrintSystemResult<std::vector<platform::PrinterQueue>>;

// The lines --status adds: kiosk, printing, the policy's notes, the last start.
std::string till_status_report(const policy::PolicyReading& reading, const PrinterQueues& queues,
                               const std::optional<LastStart>& last_start);

// When `--status` or `--update-status` is the only argument after the program path: reads
// the policy, the updater's state (and for --status the print queues and the last start),
// writes the report to standard output and gives the exit code 0. Any other start gives none.
std::optional<int> answer_status_request(const config::ShellConfiguration& configuration,
                                         const std::vector<std::string>& arguments);

}  // namespace zelmo::shell
