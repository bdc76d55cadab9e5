#pragma once
// Installing a program folder package into the per-user installation the running shell
// comes from: a new versions/<v>/, put on probation and made current.

#include "update/package_bytes.hpp"
#include "update/update_error.hpp"

#include <string>
#include <string_view>

namespace zelmo::update {

// Extracts the verified package into versions/<version>/ of the install the running shell
// belongs to, checks it and runs its self-check, records the probation (with the
// fingerprint of `signature`), switches `current` and keeps only the new and the running
// version. Returns the program to start in place of this one. A shell not running from a
// per-user install, or an offer of the running version, is refused (kind ProgramFolder) and
// nothing changes; a package whose shell fails its self-check is refused and recorded as
// rejected.
UpdateResult<std::string> install_program_folder_update(std::string_view version, std::string_view signature,
                                                        const PackageBytes& package);

}  // namespace zelmo::update
