/*
 * Confines file and folder creation to one folder on Windows. Each path arrives as a list of UTF-8
 * components, and check_components vets every one before it is joined onto the folder's path.
 * open_parent then walks, and optionally creates, the folders that lead to the last component,
 * opening each one through a handle that rejects links and junctions. The create and write methods
 * act on the joined path while the parent's handle is held. write_all, close_checked and the two
 * directory helpers at the end work on plain paths and handles without these checks.
 */
#include "platform/confined_directory.hpp"

#include "platform/win32/windows_text.hpp"

#include <algorithm>
#include <array>
#include <cctype>

namespace zelmo::platform {
namespace {

// Permission modes have no meaning here: new entries take the access rules of the folder.

HANDLE as_handle(const UniqueFd& handle) { return reinterpret_cast<HANDLE>(handle.get()); }

// Takes the part before the first dot, strips trailing spaces and upper-cases it. So "com1.txt"
// gives "COM1", which is four letters ending in a digit and so reserved, and "nul .log" gives
// "NUL".
bool is_reserved_device_name(std::string_view component) {
  std::string stem(component.substr(0, component.find('.')));
  while (!stem.empty() && stem.back() == ' ') stem.pop_back();
  std::ranges::transform(stem, stem.begin(), [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  static constexpr std::array<std::string_view, 6> NAMES{"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"};
  if (std::ranges::find(NAMES, stem) != NAMES.end()) return true;
  return stem.size() == 4 && (stem.starts_with("COM") || stem.starts_with("LPT")) && stem[3] >= '0' && stem[3] <= '9';
}

// A name Windows takes as one entry of this folder: no separators, no drive or stream
// colon, no wildcard or control characters, no device name, no trailing dot or space
// (Windows drops those, which would make two names one).
bool is_plain_component(const std::string& component) {
  if (component.empty() || component == "." || component == "..") return false;
  if (component.back() == '.' || component.back() == ' ') return false;
  for (const unsigned char c : component) {
    // Bytes below 0x20 are control characters. The UTF-8 bytes of non-ASCII letters are all 0x80
    // or above, so they pass.
    if (c < 0x20 || std::string_view("<>:\"/\\|?*").find(static_cast<char>(c)) != std::string_view::npos) return false;
  }
  return !is_reserved_device_name(component);
}

Result<void> check_components(std::span<const std::string> components) {
  if (components.empty()) return fail("empty path");
  for (const auto& component : components)
    if (!is_plain_component(component)) return fail("path component `" + component + "` leaves the folder");
  return {};
}

// Opens a folder itself, never what a link or junction in its place points to, and keeps
// it from being renamed or removed while open.
Result<UniqueFd> open_folder(const std::filesystem::path& folder) {
  // Sharing read and write but not delete keeps others from renaming or removing the folder.
  // FILE_FLAG_BACKUP_SEMANTICS is needed to open a folder at all, and FILE_FLAG_OPEN_REPARSE_POINT
  // opens a link itself, so the attribute check below can reject it.
  UniqueFd handle(reinterpret_cast<NativeHandle>(
      ::CreateFileW(folder.c_str(), FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE,
                    nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr)));
  if (!handle) return fail(win32::last_error(win32::path_text(folder)));
  BY_HANDLE_FILE_INFORMATION information{};
  if (!::GetFileInformationByHandle(as_handle(handle), &information))
    return fail(win32::last_error(win32::path_text(folder)));
  if ((information.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0)
    return fail(win32::path_text(folder) + ": a link stands in place of the folder");
  if ((information.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0)
    return fail(win32::path_text(folder) + ": not a folder");
  return handle;
}

std::filesystem::path joined(const std::filesystem::path& folder, std::span<const std::string> components) {
  std::filesystem::path path = folder;
  for (const auto& component : components) path /= win32::path_from_utf8(component);
  return path;
}

Result<UniqueFd> create_new_file(const std::filesystem::path& path) {
  UniqueFd file(reinterpret_cast<NativeHandle>(::CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                                             FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT,
                                                             nullptr)));
  if (!file) return fail(win32::last_error(win32::path_text(path)));
  return file;
}

}  // namespace

Result<ConfinedDirectory> ConfinedDirectory::open(const std::filesystem::path& folder) {
  auto handle = ZELMO_TRY(open_folder(folder));
  return ConfinedDirectory(std::move(handle), folder);
}

// Each folder on the way is opened (and so held in place) while the next is looked at.
Result<UniqueFd> ConfinedDirectory::open_parent(std::span<const std::string> components, bool create) const {
  ZELMO_TRY(check_components(components));
  std::filesystem::path current = path_;
  UniqueFd held;
  // check_components has ruled out an empty list, so size() - 1 can't wrap. With one component
  // nothing is opened and the returned handle is empty. Assigning `held` closes the previous
  // folder only after the next one is open.
  for (const auto& component : components.first(components.size() - 1)) {
    current /= win32::path_from_utf8(component);
    // An existing folder is accepted here and then vetted by open_folder, which rejects a link or
    // a file of that name.
    if (create && !::CreateDirectoryW(current.c_str(), nullptr) && ::GetLastError() != ERROR_ALREADY_EXISTS)
      return fail(win32::last_error(win32::path_text(current)));
    held = ZELMO_TRY(open_folder(current));
  }
  return held;
}

Result<void> ConfinedDirectory::create_directories(std::span<const std::string> components) const {
  ZELMO_TRY(check_components(components));
  const UniqueFd parent = ZELMO_TRY(open_parent(components, true));
  const auto folder = joined(path_, components);
  if (!::CreateDirectoryW(folder.c_str(), nullptr)) {
    if (::GetLastError() != ERROR_ALREADY_EXISTS) return fail(win32::last_error(win32::path_text(folder)));
    // The last folder may already exist; opening it confirms it is a real folder rather than a
    // file or a link.
    ZELMO_TRY(open_folder(folder));
  }
  return {};
}

Result<UniqueFd> ConfinedDirectory::create_file(std::span<const std::string> components, mode_t) const {
  const UniqueFd parent = ZELMO_TRY(open_parent(components, true));
  return create_new_file(joined(path_, components));
}

Result<void> ConfinedDirectory::write_new_file(std::span<const std::string> components,
                                               std::span<const std::byte> bytes, mode_t) const {
  // `parent` stays open until the write ends, so the folders above the new file are held in place
  // meanwhile. CREATE_NEW in create_new_file refuses an existing entry.
  const UniqueFd parent = ZELMO_TRY(open_parent(components, true));
  const auto path = joined(path_, components);
  UniqueFd file = ZELMO_TRY(create_new_file(path));
  auto written = write_all(file.get(), bytes);
  if (written) written = close_checked(std::move(file));
  file.reset();
  // If the write or the close failed, the handle is closed first, because the file was opened
  // without sharing, and then the partial file is deleted.
  if (!written) ::DeleteFileW(path.c_str());
  return written;
}

Result<void> write_all(NativeHandle fd, std::span<const std::byte> bytes) {
  while (!bytes.empty()) {
    // WriteFile takes a DWORD length, so at most 1 GiB goes per call: 3 GiB takes three calls, and
    // a short write advances only by what was written.
    const auto chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1u << 30));
    DWORD written = 0;
    if (!::WriteFile(reinterpret_cast<HANDLE>(fd), bytes.data(), chunk, &written, nullptr))
      return fail(win32::error_message(::GetLastError()));
    bytes = bytes.subspan(written);
  }
  return {};
}

Result<void> close_checked(UniqueFd fd) {
  // release() hands the handle over so UniqueFd doesn't close it a second time, and a failing
  // CloseHandle is reported rather than lost.
  if (!::CloseHandle(reinterpret_cast<HANDLE>(fd.release()))) return fail(win32::error_message(::GetLastError()));
  return {};
}

Result<DirectoryCreation> create_directory_if_absent(const std::filesystem::path& folder) {
  if (::CreateDirectoryW(folder.c_str(), nullptr)) return DirectoryCreation::Created;
  if (::GetLastError() == ERROR_ALREADY_EXISTS) return DirectoryCreation::AlreadyExists;
  return fail(win32::last_error(win32::path_text(folder)));
}

Result<void> create_directories_if_absent(const std::filesystem::path& folder) {
  std::filesystem::path prefix;
  for (const auto& part : folder) {
    prefix /= part;
    // "C:", "C:\" and "\\server\share\" are there already (or can't be made).
    if (prefix == prefix.root_path() || prefix == prefix.root_name()) continue;
    if (auto created = create_directory_if_absent(prefix); !created) return std::unexpected(created.error());
  }
  return {};
}

}  // namespace zelmo::platform
