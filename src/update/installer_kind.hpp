#pragma once
// What kind of installer a downloaded package is, told from its first bytes only (never
// from the URL or a header), and the name the installer file gets.

#include "update/update_error.hpp"

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace zelmo::update {

enum class InstallerKind { Zip, Nsis, Msi };

// Checks ZIP, then NSIS ("MZ"), then MSI; anything else is "invalid updater binary format".
UpdateResult<InstallerKind> detect_installer_kind(std::span<const std::uint8_t> package);

// "{product}-{version}-installer.exe" for NSIS, ".msi" for MSI. Not meaningful for ZIP,
// whose installer keeps the name it has in the archive.
std::string installer_file_name(std::string_view product_name, std::string_view version, InstallerKind kind);

}  // namespace zelmo::update
