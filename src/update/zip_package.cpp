#include "update/zip_package.hpp"

#include "platform/confined_directory.hpp"

#include <zip.h>

#include <array>
#include <memory>
#include <system_error>

namespace zelmo::update {
namespace {

struct ArchiveCloser {
  void operator()(zip_t* archive) const { zip_discard(archive); }
};
struct EntryCloser {
  void operator()(zip_file_t* entry) const { zip_fclose(entry); }
};
using Archive = std::unique_ptr<zip_t, ArchiveCloser>;
using Entry = std::unique_ptr<zip_file_t, EntryCloser>;

UpdateError invalid_archive(std::string detail) {
  return UpdateError{UpdateErrorKind::Archive, "invalid Zip archive: " + std::move(detail)};
}

// Sorts libzip's error codes into the archive messages the updater shows.
UpdateError archive_error(zip_error_t* error) {
  const std::string detail = zip_error_strerror(error);
  switch (zip_error_code_zip(error)) {
    case ZIP_ER_COMPNOTSUPP:
    case ZIP_ER_ENCRNOTSUPP:
    case ZIP_ER_MULTIDISK:
    case ZIP_ER_NOPASSWD:
    case ZIP_ER_OPNOTSUPP:
      return UpdateError{UpdateErrorKind::Archive, "unsupported Zip archive: " + detail};
    case ZIP_ER_NOENT:
      return UpdateError{UpdateErrorKind::Archive, "specified file not found in archive"};
    case ZIP_ER_WRONGPASSWD:
      return UpdateError{UpdateErrorKind::Archive, "provided password is incorrect"};
    case ZIP_ER_READ:
    case ZIP_ER_SEEK:
    case ZIP_ER_TELL:
    case ZIP_ER_MEMORY:
    case ZIP_ER_INTERNAL:
      return UpdateError{UpdateErrorKind::Archive, "i/o error"};
    default:
      return invalid_archive(detail);
  }
}

bool is_drive_prefix(std::string_view name) {
  return name.size() >= 2 && name[1] == ':' &&
         ((name[0] >= 'A' && name[0] <= 'Z') || (name[0] >= 'a' && name[0] <= 'z'));
}

UpdateResult<void> extract_entry(zip_t* archive, zip_uint64_t index, const platform::ConfinedDirectory& folder) {
  const char* raw_name = zip_get_name(archive, index, ZIP_FL_ENC_GUESS);
  if (raw_name == nullptr) return std::unexpected(archive_error(zip_get_error(archive)));
  const std::string_view name(raw_name);
  const auto components = zip_entry_components(name);
  if (!components) return std::unexpected(components.error());
  if (components->empty()) return {};

  if (name.ends_with('/') || name.ends_with('\\')) {
    if (auto made = folder.create_directories(*components); !made)
      return update_fail(UpdateErrorKind::Io, made.error().message);
    return {};
  }

  Entry entry(zip_fopen_index(archive, index, 0));
  if (!entry) return std::unexpected(archive_error(zip_get_error(archive)));
  auto file = folder.create_file(*components, 0644);
  if (!file) return update_fail(UpdateErrorKind::Io, file.error().message);

  std::array<std::byte, 64 * 1024> buffer{};
  for (;;) {
    const zip_int64_t count = zip_fread(entry.get(), buffer.data(), buffer.size());
    if (count < 0) return std::unexpected(archive_error(zip_file_get_error(entry.get())));
    if (count == 0) break;
    if (auto written = platform::write_all(file->get(), std::span(buffer).first(static_cast<std::size_t>(count)));
        !written)
      return update_fail(UpdateErrorKind::Io, written.error().message);
  }
  if (auto closed = platform::close_checked(std::move(*file)); !closed)
    return update_fail(UpdateErrorKind::Io, closed.error().message);
  return {};
}

}  // namespace

UpdateResult<std::vector<std::string>> zip_entry_components(std::string_view entry_name) {
  const auto refuse = [&] {
    return std::unexpected(invalid_archive("entry `" + std::string(entry_name) +
                                           "` would be written outside the extraction folder"));
  };
  if (entry_name.find('\0') != std::string_view::npos) return refuse();
  if (entry_name.starts_with('/') || entry_name.starts_with('\\') || is_drive_prefix(entry_name)) return refuse();

  std::vector<std::string> components;
  std::size_t start = 0;
  while (start <= entry_name.size()) {
    const std::size_t end = std::min(entry_name.find_first_of("/\\", start), entry_name.size());
    const std::string_view component = entry_name.substr(start, end - start);
    if (component == "..") return refuse();
    if (!component.empty() && component != ".") components.emplace_back(component);
    start = end + 1;
  }
  return components;
}

UpdateResult<void> extract_zip_package(std::span<const std::uint8_t> archive_bytes, const std::filesystem::path& folder) {
  auto confined = platform::ConfinedDirectory::open(folder);
  if (!confined) return update_fail(UpdateErrorKind::Io, confined.error().message);

  zip_error_t error;
  zip_error_init(&error);
  zip_source_t* source = zip_source_buffer_create(archive_bytes.data(), archive_bytes.size(), 0, &error);
  if (source == nullptr) {
    auto failure = archive_error(&error);
    zip_error_fini(&error);
    return std::unexpected(failure);
  }
  Archive archive(zip_open_from_source(source, ZIP_RDONLY, &error));
  if (!archive) {
    zip_source_free(source);
    auto failure = archive_error(&error);
    zip_error_fini(&error);
    return std::unexpected(failure);
  }
  zip_error_fini(&error);

  const zip_int64_t count = zip_get_num_entries(archive.get(), 0);
  if (count < 0) return std::unexpected(archive_error(zip_get_error(archive.get())));
  // Every name is checked before anything is written, so a hostile archive leaves no trace.
  for (zip_int64_t index = 0; index < count; ++index) {
    const char* name = zip_get_name(archive.get(), static_cast<zip_uint64_t>(index), ZIP_FL_ENC_GUESS);
    if (name == nullptr) return std::unexpected(archive_error(zip_get_error(archive.get())));
    if (auto checked = zip_entry_components(name); !checked) return std::unexpected(checked.error());
  }
  for (zip_int64_t index = 0; index < count; ++index) {
    if (auto extracted = extract_entry(archive.get(), static_cast<zip_uint64_t>(index), *confined); !extracted)
      return extracted;
  }
  return {};
}

UpdateResult<FoundInstaller> find_extracted_installer(const std::filesystem::path& folder) {
  std::error_code error;
  std::filesystem::directory_iterator entry(folder, error);
  for (; !error && entry != std::filesystem::directory_iterator(); entry.increment(error)) {
    std::error_code kind_error;
    if (!entry->is_regular_file(kind_error)) continue;
    const auto extension = entry->path().extension();
    if (extension == ".exe") return FoundInstaller{entry->path(), InstallerKind::Nsis};
    if (extension == ".msi") return FoundInstaller{entry->path(), InstallerKind::Msi};
  }
  if (error) return update_fail(UpdateErrorKind::Io, error.message());
  return update_fail(UpdateErrorKind::BinaryNotFoundInArchive, "binary for the current target not found in the archive");
}

}  // namespace zelmo::update
