#pragma once
// Whether this copy of the shell replaces itself with a newer version, and if not, why: the
// one rule the update flow acts on and the status command reports.

#include "policy/administrator_policy.hpp"

#include <string_view>

namespace zelmo::update {

enum class SelfUpdate {
  Updates,          // an installer's copy (NSIS, MSI, ...)
  PerUser,          // a per-user install, switched to the new version's folder
  PackageManager,   // the .deb: apt keeps it current
  SourceBuild,      // run from where it was built or copied: nothing to update in place
  SwitchedOff,      // the administrator's policy turns updates off
};

// `installer_kind` as recorded in the executable; `installs_in_place`: whether it runs from a
// per-user install's version folder.
SelfUpdate self_update_of(std::string_view installer_kind, bool installs_in_place, const policy::UpdatePolicy& policy);

}  // namespace zelmo::update
