/*
 * Keeps a handle open on an absolute log folder and runs file operations on names relative to its
 * path: opening a file for appending, reading its size, renaming with retries, removing and
 * counting newlines. LogFolder::open must succeed first, since the other methods join names onto
 * the path it stored. The free functions at the end work on a file that is already open: they read
 * its size, empty it, or write at its end.
 */
#include "platform/log_folder.hpp"

#include "platform/confined_directory.hpp"
#include "platform/win32/patient_move.hpp"
#include "platform/win32/windows_text.hpp"

#include <algorithm>
#include <span>

namespace zelmo::platform {
namespace {

// NativeHandle stores the HANDLE's value, so casting it back gives the handle the Win32 calls
// expect.
HANDLE as_handle(NativeHandle handle) { return reinterpret_cast<HANDLE>(handle); }

std::string describe(const std::filesystem::path& path, DWORD code) {
  return win32::path_text(path) + ": " + win32::error_message(code);
}

// A missing file and a missing folder on its path both count as absent, so callers can treat them
// as "nothing there".
bool is_absent(DWORD code) { return code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND; }

Result<void> move_file_pointer_to(HANDLE file, DWORD method) {
  // A zero distance from the chosen origin: FILE_BEGIN moves to offset 0 and FILE_END to the
  // current size. The new position isn't needed, so nullptr is passed.
  if (!::SetFilePointerEx(file, LARGE_INTEGER{}, nullptr, method)) return fail(win32::error_message(::GetLastError()));
  return {};
}

}  // namespace

Result<LogFolder> LogFolder::open(const std::filesystem::path& folder) {
  if (!folder.is_absolute()) return fail("the log folder must be an absolute path: " + win32::path_text(folder));
  // Creates the folder before opening it, because OPEN_EXISTING below fails on a folder that isn't
  // there.
  ZELMO_TRY(create_directories_if_absent(folder));
  // Held open for as long as the log is written: the folder can't be renamed away meanwhile.
  const HANDLE handle = ::CreateFileW(folder.c_str(), FILE_LIST_DIRECTORY, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                      nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return fail(describe(folder, ::GetLastError()));
  // The UniqueFd takes ownership of the folder handle, so the handle stays open for as long as the
  // LogFolder lives.
  return LogFolder(UniqueFd(reinterpret_cast<NativeHandle>(handle)), folder);
}

// OPEN_ALWAYS creates the file if needed and keeps its contents. FILE_FLAG_OPEN_REPARSE_POINT
// opens a link itself, not its target, so the attribute check below sees the link and refuses it.
Result<UniqueFd> LogFolder::open_for_append(const std::string& name) const {
  const auto path = path_ / win32::path_from_utf8(name);
  // Others may read the log, and the file may be renamed while it is open (rotation).
  UniqueFd file(reinterpret_cast<NativeHandle>(
      ::CreateFileW(path.c_str(), GENERIC_WRITE | FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr)));
  if (!file) return fail(describe(path, ::GetLastError()));
  FILE_ATTRIBUTE_TAG_INFO information{};
  // FILE_READ_ATTRIBUTES in the access mask is what allows this query on a handle opened for
  // writing.
  if (!::GetFileInformationByHandleEx(as_handle(file.get()), FileAttributeTagInfo, &information, sizeof information))
    return fail(describe(path, ::GetLastError()));
  if ((information.FileAttributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY)) != 0)
    return fail(win32::path_text(path) + ": not a regular file");
  return file;
}

// Reads the size by path, not through a handle; a missing file counts as 0 bytes.
Result<std::uint64_t> LogFolder::size_of(const std::string& name) const {
  const auto path = path_ / win32::path_from_utf8(name);
  WIN32_FILE_ATTRIBUTE_DATA information{};
  if (!::GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &information)) {
    const DWORD error = ::GetLastError();
    if (is_absent(error)) return 0;
    return fail(describe(path, error));
  }
  // The two 32-bit halves are joined: high 1 and low 16 give 4294967312.
  return (std::uint64_t{information.nFileSizeHigh} << 32) | information.nFileSizeLow;
}

// An existing target is replaced. A missing source, or a missing folder, gives SourceAbsent
// instead of an error.
Result<LogFolder::Renamed> LogFolder::rename(const std::string& from, const std::string& to) const {
  const auto source = path_ / win32::path_from_utf8(from);
  const auto target = path_ / win32::path_from_utf8(to);
  const DWORD error = win32::move_file_patiently(source, target, MOVEFILE_REPLACE_EXISTING);
  if (error == 0) return Renamed::Done;
  if (is_absent(error)) return Renamed::SourceAbsent;
  return fail(describe(source, error));
}

// Removing a file that is absent succeeds, so a repeated remove is harmless.
Result<void> LogFolder::remove(const std::string& name) const {
  const auto path = path_ / win32::path_from_utf8(name);
  if (::DeleteFileW(path.c_str())) return {};
  const DWORD error = ::GetLastError();
  if (is_absent(error)) return {};
  return fail(describe(path, error));
}

// Counts '\n' bytes in 64 KiB reads. A last line with no newline isn't counted: "a\nb" gives 1. A
// missing file gives 0.
Result<std::uint64_t> LogFolder::count_lines(const std::string& name) const {
  const auto path = path_ / win32::path_from_utf8(name);
  UniqueFd file(reinterpret_cast<NativeHandle>(::CreateFileW(path.c_str(), GENERIC_READ,
                                                             FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                                             nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT,
                                                             nullptr)));
  if (!file) {
    const DWORD error = ::GetLastError();
    if (is_absent(error)) return 0;
    return fail(describe(path, error));
  }
  std::uint64_t lines = 0;
  char buffer[65536];
  for (;;) {
    DWORD count = 0;
    if (!::ReadFile(as_handle(file.get()), buffer, sizeof buffer, &count, nullptr))
      return fail(describe(path, ::GetLastError()));
    // A successful read of zero bytes means the end of the file.
    if (count == 0) return lines;
    lines += static_cast<std::uint64_t>(std::count(buffer, buffer + count, '\n'));
  }
}

Result<std::uint64_t> open_file_size(NativeHandle fd) {
  LARGE_INTEGER size{};
  if (!::GetFileSizeEx(as_handle(fd), &size)) return fail(win32::error_message(::GetLastError()));
  return static_cast<std::uint64_t>(size.QuadPart);
}

// SetEndOfFile cuts the file at the file pointer, so moving to offset 0 first empties it. The
// pointer is left at 0.
Result<void> empty_open_file(NativeHandle fd) {
  ZELMO_TRY(move_file_pointer_to(as_handle(fd), FILE_BEGIN));
  if (!::SetEndOfFile(as_handle(fd))) return fail(win32::error_message(::GetLastError()));
  return {};
}

Result<void> append_to_file(NativeHandle fd, std::string_view bytes) {
  // Only the log's writer thread writes the file, so moving to its end first is an append.
  ZELMO_TRY(move_file_pointer_to(as_handle(fd), FILE_END));
  return write_all(fd, std::as_bytes(std::span(bytes.data(), bytes.size())));
}

}  // namespace zelmo::platform
