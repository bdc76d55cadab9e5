#include "update/self_update.hpp"

#include "update/build_target.hpp"

namespace zelmo::update {

SelfUpdate self_update_of(std::string_view installer_kind, bool installs_in_place, const policy::UpdatePolicy& policy) {
  // What the copy is comes before what the policy wants.
  const auto kind = installer_kind_name(installer_kind);
  // A system package is kept current by the package manager that installed it; replacing
  // its files from here would leave them out of step with what the package database knows.
  if (kind == "deb") return SelfUpdate::PackageManager;
  if (kind == "unknown" && !installs_in_place) return SelfUpdate::SourceBuild;
  if (!policy.enabled) return SelfUpdate::SwitchedOff;
  return installs_in_place ? SelfUpdate::PerUser : SelfUpdate::Updates;
}

}  // namespace zelmo::update
