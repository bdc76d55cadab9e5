#pragma once
// What killed installs and updates leave in versions/: half-made folders under the staging
// names, and whole versions that never became current. Cleared at the start of the next
// install or update, and at the next start of the shell.

#include "update/per_user/install_root.hpp"
#include "update/per_user/probation.hpp"

#include <optional>
#include <string>
#include <vector>

namespace zelmo::update::per_user {

// Removes the staging folders (".incoming-…", ".outgoing-…") of versions/.
void clear_staging_leftovers(const InstallRoot& root);

// The versions a settled install keeps: the current one, the one a probation names (and the
// one it replaced), else the newest version older than the current one, to go back to.
// Empty when `current` names no version: then nothing is known to be unneeded.
std::vector<std::string> versions_to_keep(const std::optional<std::string>& current,
                                          const std::optional<ProbationRecord>& probation,
                                          const std::vector<std::string>& installed);

// Clears the staging folders and every version versions_to_keep leaves out.
void clear_leftovers(const InstallRoot& root);

}  // namespace zelmo::update::per_user
