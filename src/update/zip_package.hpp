#pragma once
// Update packages that are ZIP archives: extraction into the update's own temporary folder,
// and the choice of the installer among the extracted files.

#include "update/installer_kind.hpp"
#include "update/update_error.hpp"

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace zelmo::update {

// The folder components an entry name is written to. Absolute names (a leading '/' or '\',
// a drive letter) and ".." components are refused with an archive error, so nothing is
// ever written outside the extraction folder; "." and empty components are dropped, and
// both '/' and '\' separate components. An empty result means there is nothing to create.
UpdateResult<std::vector<std::string>> zip_entry_components(std::string_view entry_name);

// Extracts every entry of the archive into `folder`, which must exist. A fault in the
// archive gives one of the archive messages; a failed write gives the system's message.
UpdateResult<void> extract_zip_package(std::span<const std::uint8_t> archive, const std::filesystem::path& folder);

struct FoundInstaller {
  std::filesystem::path path;
  InstallerKind kind;  // Nsis for ".exe", Msi for ".msi"
};

// The first regular file directly in `folder`, in the order the file system lists them,
// whose extension is exactly "exe" or "msi" (case-sensitive).
UpdateResult<FoundInstaller> find_extracted_installer(const std::filesystem::path& folder);

}  // namespace zelmo::update
