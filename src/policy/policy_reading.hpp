#pragma once
// The administrator policy of this machine, read once at start, and where the running
// application keeps it.

#include "framework/app_handle.hpp"
#include "policy/policy_parser.hpp"

namespace zelmo::policy {

// Finds and reads the machine's policy. A policy that is absent, untrusted or unreadable is
// the defaults, with a note saying so (none when there is simply no policy).
PolicyReading read_administrator_policy();

// Writes each note as one "[politica] " line on standard error (and so to the log).
void write_policy_notes(const PolicyReading& reading);

// Keeps `policy` on the application for the parts that act on it.
void keep_policy(framework::AppHandle app, AdministratorPolicy policy);
// The policy kept on the application; the defaults when none was kept.
const AdministratorPolicy& policy_of(framework::AppHandle app);

}  // namespace zelmo::policy
