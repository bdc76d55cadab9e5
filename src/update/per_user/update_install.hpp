#pragma once
// Installing a program folder package into the per-user installation the running shell
// comes from: a new versions/<v>/, put on probation and made current.

#include "update/package_bytes.hpp"
#include "update/update_error.hpp"

#include <string>
#include <string_view>

namespace zelmo::update {

// Extracts the verified package into versions/<version>/ of the install the running shell
// belongs to, checks it, records the probation, switches `current` and keeps only the new
// and the running version. Returns the program to start in place of this one. A shell not
// running from a per-user install refuses (kind ProgramFolder), and changes nothing.
UpdateResult<std::string> install_program_folder_update(std::string_view version, const PackageBytes& package);

}  // namespace zelmo::update
