#pragma once
// Where the service's data lives and where the shell's own files are.

#include "platform/error.hpp"

#include <filesystem>
#include <string>
#include <string_view>

namespace zelmo::service {

struct DataLocations {
  std::filesystem::path data_directory;       // user data folder / identifier
  std::filesystem::path uploads_directory;    // data / "uploads" (created)
  std::filesystem::path database_file;        // data / "zelmo.db"
  std::filesystem::path secrets_file;         // data / "secrets.json"
  std::filesystem::path resource_directory;   // folder of the shell's canonical executable
  std::filesystem::path migrations_directory; // resource / "drizzle"
  std::filesystem::path static_directory;     // resource / "ui"
  // Folder of the per-user data-protection key: user config folder / identifier. Kept
  // apart from the data folder so a copy of that folder alone does not carry the key.
  std::filesystem::path protection_key_directory;
  // The record of the running service: user state folder / identifier / "service-run.json".
  // Empty (no record kept) unless resolved for the product.
  std::filesystem::path service_record_file;
};

// Resolves every location for the bundle `identifier` and creates the uploads folder with
// its parents.
Result<DataLocations> resolve_data_locations(std::string_view identifier);

// The locations once the two base folders are known; creates nothing.
DataLocations data_locations_under(const std::filesystem::path& user_data_folder,
                                   const std::filesystem::path& user_config_folder,
                                   const std::filesystem::path& executable, std::string_view identifier);

// The text form in which a path is handed to the service: the path as text, without a
// leading "\\?\" (the Windows long-path form).
std::string service_path_text(const std::filesystem::path& path);

}  // namespace zelmo::service
