/*
 * Reads a downloaded package as a Zip archive through a libzip function source over PackageBytes,
 * so libzip pulls the pieces it needs. extract_zip_package opens a confined target folder and
 * checks every entry name before writing anything; for program folders it also rejects symbolic
 * links. It then extracts the entries one by one. is_program_folder_archive inspects the top-level
 * names to tell a program folder archive from one that holds an installer.
 * find_extracted_installer looks for the .exe or .msi an extraction left behind.
 */
#include "update/zip_package.hpp"

#include "platform/confined_directory.hpp"

#include <zip.h>

#include <sys/stat.h>

#include <array>
#include <cerrno>
#include <memory>
#include <optional>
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
  // The text is taken first so the default branch can use it. Codes for features the extractor
  // cannot handle, such as other compression, encryption or multiple disks, are reported as
  // unsupported rather than invalid.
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

// libzip reads the package through this source, a piece at a time, from memory or file.
struct SourceState {
  // Borrowed pointer: the PackageBytes must outlive the open archive.
  const PackageBytes* bytes = nullptr;
  std::uint64_t position = 0;
  // Holds the callback's last failure, which libzip fetches through ZIP_SOURCE_ERROR.
  zip_error_t error{};
};

zip_int64_t read_package(void* user, void* data, zip_uint64_t length, zip_source_cmd_t command) {
  auto& state = *static_cast<SourceState*>(user);
  switch (command) {
    case ZIP_SOURCE_OPEN:
      // Opening rewinds, so libzip can reopen the source and read from the start.
      state.position = 0;
      return 0;
    case ZIP_SOURCE_READ: {
      const auto read = state.bytes->read_at(state.position, {static_cast<std::uint8_t*>(data), length});
      // A failed read is stored as ZIP_ER_READ with EIO and reaches the caller through
      // archive_error as "i/o error".
      if (!read) {
        zip_error_set(&state.error, ZIP_ER_READ, EIO);
        return -1;
      }
      state.position += *read;
      return static_cast<zip_int64_t>(*read);
    }
    case ZIP_SOURCE_CLOSE:
    case ZIP_SOURCE_FREE:
      return 0;
    case ZIP_SOURCE_STAT: {
      auto* stat = static_cast<zip_stat_t*>(data);
      zip_stat_init(stat);
      // Only the size is marked valid; the same size bounds the offsets computed for SEEK below.
      stat->size = state.bytes->size();
      stat->valid |= ZIP_STAT_SIZE;
      return sizeof(*stat);
    }
    case ZIP_SOURCE_ERROR:
      return zip_error_to_data(&state.error, data, length);
    case ZIP_SOURCE_SEEK: {
      // The helper resolves the seek against the current position and the package size, and sets
      // the error itself for an offset outside the package.
      const zip_int64_t offset = zip_source_seek_compute_offset(state.position, state.bytes->size(), data, length,
                                                                &state.error);
      if (offset < 0) return -1;
      state.position = static_cast<std::uint64_t>(offset);
      return 0;
    }
    case ZIP_SOURCE_TELL:
      return static_cast<zip_int64_t>(state.position);
    case ZIP_SOURCE_SUPPORTS:
      // The bitmap lists exactly the commands handled above. Any other command lands in default
      // and fails with ZIP_ER_OPNOTSUPP.
      return zip_source_make_command_bitmap(ZIP_SOURCE_OPEN, ZIP_SOURCE_READ, ZIP_SOURCE_CLOSE, ZIP_SOURCE_STAT,
                                            ZIP_SOURCE_ERROR, ZIP_SOURCE_FREE, ZIP_SOURCE_SEEK, ZIP_SOURCE_TELL,
                                            ZIP_SOURCE_SUPPORTS, -1);
    default:
      zip_error_set(&state.error, ZIP_ER_OPNOTSUPP, 0);
      return -1;
  }
}

// An archive opened for reading, with the source state it reads through.
struct OpenArchive {
  // The state lives on the heap because libzip holds its address as the callback's user pointer.
  // That address must stay fixed when OpenArchive is moved out of open_archive.
  std::unique_ptr<SourceState> state;
  Archive archive;  // destroyed first: it still reads through `state` while closing
};

UpdateResult<OpenArchive> open_archive(const PackageBytes& bytes) {
  OpenArchive open;
  open.state = std::make_unique<SourceState>();
  open.state->bytes = &bytes;
  zip_error_init(&open.state->error);
  zip_error_t error;
  zip_error_init(&error);
  // The source does not own the state. On success, zip_open_from_source takes ownership of the
  // source.
  zip_source_t* source = zip_source_function_create(read_package, open.state.get(), &error);
  if (source == nullptr) {
    auto failure = archive_error(&error);
    zip_error_fini(&error);
    return std::unexpected(failure);
  }
  open.archive.reset(zip_open_from_source(source, ZIP_RDONLY, &error));
  if (!open.archive) {
    // When opening fails, the source still belongs to this code and must be freed here.
    zip_source_free(source);
    auto failure = archive_error(&error);
    zip_error_fini(&error);
    return std::unexpected(failure);
  }
  zip_error_fini(&error);
  return open;
}

// The Unix mode the archive records for an entry, when it was made on Unix.
std::optional<mode_t> unix_mode(zip_t* archive, zip_uint64_t index) {
  zip_uint8_t system = 0;
  zip_uint32_t attributes = 0;
  if (zip_file_get_external_attributes(archive, index, 0, &system, &attributes) != 0) return std::nullopt;
  if (system != ZIP_OPSYS_UNIX) return std::nullopt;
  // Unix archivers store st_mode in the upper 16 bits, for example 0100755 for an executable
  // regular file. None for other systems or when the attributes cannot be read.
  return static_cast<mode_t>(attributes >> 16);
}

// Unix file-type bits, by their Unix values: the mode is the archive's, whatever system
// reads it (Windows has no symbolic-link type among its own).
constexpr mode_t UNIX_FILE_TYPE_BITS = 0170000;
constexpr mode_t UNIX_SYMBOLIC_LINK = 0120000;

// An entry with no recorded Unix mode is never treated as a link.
bool is_link(const std::optional<mode_t>& mode) { return mode && (*mode & UNIX_FILE_TYPE_BITS) == UNIX_SYMBOLIC_LINK; }

// Matches a drive letter such as "C:" at the start of a name, which would make the name absolute
// or drive-relative on Windows.
bool is_drive_prefix(std::string_view name) {
  return name.size() >= 2 && name[1] == ':' &&
         ((name[0] >= 'A' && name[0] <= 'Z') || (name[0] >= 'a' && name[0] <= 'z'));
}

UpdateResult<void> extract_entry(zip_t* archive, zip_uint64_t index, const platform::ConfinedDirectory& folder,
                                 ExtractRules rules) {
  // Uses the same name flag as the checking pass, so the names written are exactly the names that
  // were checked.
  const char* raw_name = zip_get_name(archive, index, ZIP_FL_ENC_GUESS);
  if (raw_name == nullptr) return std::unexpected(archive_error(zip_get_error(archive)));
  const std::string_view name(raw_name);
  const auto components = zip_entry_components(name);
  if (!components) return std::unexpected(components.error());
  // A name made only of "." parts and separators yields no components and is skipped.
  if (components->empty()) return {};

  // A trailing separator marks a directory entry. It is created together with any missing parents
  // and has no data to copy.
  if (name.ends_with('/') || name.ends_with('\\')) {
    if (auto made = folder.create_directories(*components); !made)
      return update_fail(UpdateErrorKind::Io, made.error().message);
    return {};
  }

  // Files default to 0644. Only program folder extraction reads recorded modes, and there an
  // owner-executable bit makes the file 0755; every other recorded bit is dropped.
  mode_t file_mode = 0644;
  if (rules == ExtractRules::ProgramFolder) {
    const auto recorded = unix_mode(archive, index);
    if (is_link(recorded)) return std::unexpected(invalid_archive("entry `" + std::string(name) + "` is a symbolic link"));
    if (recorded && (*recorded & S_IXUSR) != 0) file_mode = 0755;
  }

  Entry entry(zip_fopen_index(archive, index, 0));
  if (!entry) return std::unexpected(archive_error(zip_get_error(archive)));
  auto file = folder.create_file(*components, file_mode);
  if (!file) return update_fail(UpdateErrorKind::Io, file.error().message);

  std::array<std::byte, 64 * 1024> buffer{};
  // Copies in 64 KiB pieces. A zero count ends the entry and a negative one is an archive error.
  for (;;) {
    const zip_int64_t count = zip_fread(entry.get(), buffer.data(), buffer.size());
    if (count < 0) return std::unexpected(archive_error(zip_file_get_error(entry.get())));
    if (count == 0) break;
    if (auto written = platform::write_all(file->get(), std::span(buffer).first(static_cast<std::size_t>(count)));
        !written)
      return update_fail(UpdateErrorKind::Io, written.error().message);
  }
  // Closing is checked, so a write that fails only at close still fails the extraction.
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
  // The loop also runs with start equal to the size, so the last part is taken. For "a/", it takes
  // "a", then an empty part that is skipped, and end + 1 then passes the size.
  while (start <= entry_name.size()) {
    const std::size_t end = std::min(entry_name.find_first_of("/\\", start), entry_name.size());
    const std::string_view component = entry_name.substr(start, end - start);
    if (component == "..") return refuse();
    if (!component.empty() && component != ".") components.emplace_back(component);
    start = end + 1;
  }
  return components;
}

UpdateResult<void> extract_zip_package(const PackageBytes& bytes, const std::filesystem::path& folder,
                                       ExtractRules rules) {
  // The confined directory is opened first, so an unusable target folder fails before the archive
  // is read.
  auto confined = platform::ConfinedDirectory::open(folder);
  if (!confined) return update_fail(UpdateErrorKind::Io, confined.error().message);
  auto open = open_archive(bytes);
  if (!open) return std::unexpected(open.error());
  zip_t* archive = open->archive.get();

  const zip_int64_t count = zip_get_num_entries(archive, 0);
  if (count < 0) return std::unexpected(archive_error(zip_get_error(archive)));
  // Every name is checked before anything is written, so a hostile archive leaves no trace.
  for (zip_int64_t index = 0; index < count; ++index) {
    const char* name = zip_get_name(archive, static_cast<zip_uint64_t>(index), ZIP_FL_ENC_GUESS);
    if (name == nullptr) return std::unexpected(archive_error(zip_get_error(archive)));
    if (auto checked = zip_entry_components(name); !checked) return std::unexpected(checked.error());
    if (rules == ExtractRules::ProgramFolder && is_link(unix_mode(archive, static_cast<zip_uint64_t>(index))))
      return std::unexpected(invalid_archive("entry `" + std::string(name) + "` is a symbolic link"));
  }
  // A failure partway through leaves the entries already extracted in place.
  for (zip_int64_t index = 0; index < count; ++index) {
    if (auto extracted = extract_entry(archive, static_cast<zip_uint64_t>(index), *confined, rules); !extracted)
      return extracted;
  }
  return {};
}

// Decides from names and modes alone. Any top-level .exe or .msi gives false at once. Otherwise
// the result is true only when a top-level PROGRAM_FOLDER_SHELL has no recorded mode, is a regular
// file, or has no type bits.
UpdateResult<bool> is_program_folder_archive(const PackageBytes& bytes) {
  auto open = open_archive(bytes);
  if (!open) return std::unexpected(open.error());
  zip_t* archive = open->archive.get();
  const zip_int64_t count = zip_get_num_entries(archive, 0);
  if (count < 0) return std::unexpected(archive_error(zip_get_error(archive)));
  bool has_shell = false;
  for (zip_int64_t index = 0; index < count; ++index) {
    const char* raw_name = zip_get_name(archive, static_cast<zip_uint64_t>(index), ZIP_FL_ENC_GUESS);
    if (raw_name == nullptr) return std::unexpected(archive_error(zip_get_error(archive)));
    const std::string_view name(raw_name);
    if (name.ends_with('/') || name.ends_with('\\')) continue;
    const auto components = zip_entry_components(name);
    // Names that zip_entry_components refuses, and nested entries, are skipped here instead of
    // failing; extraction refuses unsafe names.
    if (!components || components->size() != 1) continue;
    const std::filesystem::path file(components->front());
    if (file.extension() == ".exe" || file.extension() == ".msi") return false;
    const auto mode = unix_mode(archive, static_cast<zip_uint64_t>(index));
    if (components->front() == PROGRAM_FOLDER_SHELL && (!mode || S_ISREG(*mode) || (*mode & S_IFMT) == 0))
      has_shell = true;
  }
  return has_shell;
}

// Takes the first regular .exe or .msi at the folder's top level, in directory order, which is
// unspecified. With both present, either may be found, and subfolders are not searched.
UpdateResult<FoundInstaller> find_extracted_installer(const std::filesystem::path& folder) {
  std::error_code error;
  std::filesystem::directory_iterator entry(folder, error);
  for (; !error && entry != std::filesystem::directory_iterator(); entry.increment(error)) {
    std::error_code kind_error;
    if (!entry->is_regular_file(kind_error)) continue;
    // Extensions compare exactly, so a file ending in ".EXE" is not found.
    const auto extension = entry->path().extension();
    if (extension == ".exe") return FoundInstaller{entry->path(), InstallerKind::Nsis};
    if (extension == ".msi") return FoundInstaller{entry->path(), InstallerKind::Msi};
  }
  // An iteration error, including a folder that cannot be opened, is reported as Io. Only a
  // completed scan with no installer gives BinaryNotFoundInArchive.
  if (error) return update_fail(UpdateErrorKind::Io, error.message());
  return update_fail(UpdateErrorKind::BinaryNotFoundInArchive, "binary for the current target not found in the archive");
}

}  // namespace zelmo::update
