#include "service/data_locations.hpp"

#include "platform/durable_files.hpp"
#include "platform/user_folders.hpp"
#include "text/utf8_text.hpp"

namespace zelmo::service {

DataLocations data_locations_under(const std::filesystem::path& user_data_folder,
                                   const std::filesystem::path& user_config_folder,
                                   const std::filesystem::path& executable, std::string_view identifier) {
  DataLocations locations;
  locations.data_directory = user_data_folder / identifier;
  locations.uploads_directory = locations.data_directory / "uploads";
  locations.database_file = locations.data_directory / "zelmo.db";
  locations.secrets_file = locations.data_directory / "secrets.json";
  locations.resource_directory = executable.parent_path();
  locations.migrations_directory = locations.resource_directory / "drizzle";
  locations.static_directory = locations.resource_directory / "ui";
  locations.protection_key_directory = user_config_folder / identifier;
  return locations;
}

Result<DataLocations> resolve_data_locations(std::string_view identifier) {
  const auto data_folder = ZELMO_TRY(platform::user_data_folder());
  // They hold the database and the uploaded files: private to the user when made here.
  const auto data_directory = data_folder / identifier;
  if (auto made = platform::make_private_directory(data_directory); !made) return std::unexpected(made.error());
  if (auto made = platform::make_private_directory(data_directory / "uploads"); !made) {
    return std::unexpected(made.error());
  }
  const auto executable = ZELMO_TRY(platform::executable_path());
  const auto config_folder = ZELMO_TRY(platform::user_config_folder());
  auto locations = data_locations_under(data_folder, config_folder, executable, identifier);
  locations.service_record_file = ZELMO_TRY(platform::user_state_folder()) / identifier / "service-run.json";
  return locations;
}

std::string service_path_text(const std::filesystem::path& path) {
  // The environment carries text: bytes of the path that are not UTF-8 become U+FFFD.
  // The long-path prefix rule is kept so the same code serves the Windows form.
  std::string text = text::decode_utf8_lossy(path.string());
  if (text.starts_with(R"(\\?\)")) text.erase(0, 4);
  return text;
}

}  // namespace zelmo::service
