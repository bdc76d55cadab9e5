#pragma once
// Update packages that are ZIP archives: extraction into the update's own temporary folder
// (or a new program folder), and the choice of the installer among the extracted files.

#include "update/installer_kind.hpp"
#include "update/package_bytes.hpp"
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

// How entries are written. An installer's archive comes from another system: its files are
// written plain (0644) whatever it records. A program folder keeps the execute bits the
// archive records for Unix (never set-user-ID or the like) and may hold no symbolic link.
enum class ExtractRules { Installer, ProgramFolder };

// Extracts every entry of the archive into `folder`, which must exist. A fault in the
// archive gives one of the archive messages; a failed write gives the system's message.
UpdateResult<void> extract_zip_package(const PackageBytes& archive, const std::filesystem::path& folder,
                                       ExtractRules rules = ExtractRules::Installer);

// The name of the shell's executable at the top of a program folder.
inline constexpr std::string_view PROGRAM_FOLDER_SHELL = "zelmo-pos";

// Whether the archive is a whole program folder: its top level holds the regular file
// PROGRAM_FOLDER_SHELL and no ".exe" or ".msi" file. Archive faults give the archive messages.
UpdateResult<bool> is_program_folder_archive(const PackageBytes& archive);

struct FoundInstaller {
  std::filesystem::path path;
  InstallerKind kind;  // Nsis for ".exe", Msi for ".msi"
};

// The first regular file directly in `folder`, in the order the file system lists them,
// whose extension is exactly "exe" or "msi" (case-sensitive).
UpdateResult<FoundInstaller> find_extracted_installer(const std::filesystem::path& folder);

}  // namespace zelmo::update
