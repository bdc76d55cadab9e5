/*
 * Writes whole files so that a reader sees either the old content or the new. TemporaryFile writes
 * and flushes the content under a random hidden name in the target's folder. A move then puts it
 * in place, either replacing an existing file or, for exclusive creation, refusing one. Until
 * keep() is called, the temporary file is deleted when its object goes, so each failing path tries
 * to clean up. Reading caps the size, and the folder helpers create paths and check that the
 * result is a folder.
 */
#include "platform/durable_files.hpp"

#include "platform/random.hpp"
#include "platform/unique_fd.hpp"
#include "platform/win32/patient_move.hpp"
#include "platform/win32/windows_text.hpp"

#include <array>
#include <cstdint>

namespace zelmo::platform {
namespace {

// Permission modes have no meaning here: a new file takes the access rules of its folder,
// which under the user's profile admit only the user (and the system).

std::string describe(const std::filesystem::path& path, DWORD code) {
  return win32::path_text(path) + ": " + win32::error_message(code);
}

HANDLE as_handle(const UniqueFd& file) { return reinterpret_cast<HANDLE>(file.get()); }

std::filesystem::path folder_of(const std::filesystem::path& path) {
  auto parent = path.parent_path();
  // A bare name such as "state.json" has an empty parent. Using "." keeps the temporary file in
  // the current folder, the same one the bare name refers to.
  return parent.empty() ? std::filesystem::path(".") : parent;
}

Result<void> write_all(HANDLE file, std::string_view content, const std::filesystem::path& path) {
  while (!content.empty()) {
    const auto chunk = static_cast<DWORD>(std::min<std::size_t>(content.size(), 1u << 30));
    DWORD written = 0;
    if (!::WriteFile(file, content.data(), chunk, &written, nullptr)) return fail(describe(path, ::GetLastError()));
    content.remove_prefix(written);
  }
  return {};
}

// A flushed temporary file next to `target`, removed again unless kept.
class TemporaryFile {
 public:
  static Result<TemporaryFile> write(const std::filesystem::path& target, std::string_view content) {
    for (int attempt = 0;; ++attempt) {
      std::array<unsigned char, 6> random{};
      ZELMO_TRY(fill_random(random));
      std::wstring suffix = L".tmp-";
      // Only the low four bits of each byte are used, giving six hex digits, as in
      // ".state.json.tmp-3fa01c" for the target state.json.
      for (const unsigned char byte : random) suffix += L"0123456789abcdef"[byte & 0x0F];
      const auto path = folder_of(target) / (L"." + target.filename().native() + suffix);
      UniqueFd file(reinterpret_cast<NativeHandle>(::CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                                                 FILE_ATTRIBUTE_NORMAL | FILE_FLAG_WRITE_THROUGH,
                                                                 nullptr)));
      if (!file) {
        const DWORD error = ::GetLastError();
        // A name clash draws new random digits. Attempts 0 through 7 retry, so a ninth clash in a
        // row fails.
        if (error == ERROR_FILE_EXISTS && attempt < 8) continue;
        return fail(describe(path, error));
      }
      // From here on the object owns the name, so a failed write or flush returns through its
      // destructor, which tries to delete the file.
      TemporaryFile temporary(path);
      ZELMO_TRY(write_all(as_handle(file), content, path));
      // FILE_FLAG_WRITE_THROUGH and the flush put the content on disk before the move makes it
      // visible under the target's name.
      if (!::FlushFileBuffers(as_handle(file))) return fail(describe(path, ::GetLastError()));
      file.reset();
      return temporary;
    }
  }

  // The moved-from object's path is cleared, so only one object ever deletes the file.
  TemporaryFile(TemporaryFile&& other) noexcept : path_(std::move(other.path_)) { other.path_.clear(); }
  TemporaryFile& operator=(TemporaryFile&&) = delete;
  TemporaryFile(const TemporaryFile&) = delete;
  TemporaryFile& operator=(const TemporaryFile&) = delete;
  ~TemporaryFile() {
    if (!path_.empty()) ::DeleteFileW(path_.c_str());
  }

  const std::filesystem::path& path() const { return path_; }
  void keep() { path_.clear(); }

 private:
  explicit TemporaryFile(std::filesystem::path path) : path_(std::move(path)) {}
  std::filesystem::path path_;
};

}  // namespace

Result<std::optional<std::string>> read_file_if_exists(const std::filesystem::path& path, std::size_t max_bytes) {
  UniqueFd file(reinterpret_cast<NativeHandle>(::CreateFileW(path.c_str(), GENERIC_READ,
                                                             FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                                             nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr)));
  if (!file) {
    const DWORD error = ::GetLastError();
    // A missing file or missing folder yields an empty optional rather than an error.
    if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) return std::optional<std::string>();
    return fail(describe(path, error));
  }
  BY_HANDLE_FILE_INFORMATION information{};
  if (!::GetFileInformationByHandle(as_handle(file), &information)) return fail(describe(path, ::GetLastError()));
  if ((information.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 || ::GetFileType(as_handle(file)) != FILE_TYPE_DISK)
    return fail(win32::path_text(path) + ": not a regular file");
  const auto too_large = [&] {
    return fail(win32::path_text(path) + ": larger than " + std::to_string(max_bytes) +
                " bytes, more than such a file holds");
  };
  // The size is compared before reading, so an oversized file is refused without being read. The
  // loop checks again because the share mode lets others write while this reads.
  const std::uint64_t size = (std::uint64_t{information.nFileSizeHigh} << 32) | information.nFileSizeLow;
  if (size > max_bytes) return too_large();
  std::string content;
  char buffer[8192];
  for (;;) {
    DWORD got = 0;
    if (!::ReadFile(as_handle(file), buffer, sizeof buffer, &got, nullptr)) return fail(describe(path, ::GetLastError()));
    if (got == 0) break;
    if (content.size() + got > max_bytes) return too_large();  // it grew meanwhile
    content.append(buffer, got);
  }
  return std::optional<std::string>(std::move(content));
}

Result<CreateOutcome> create_file_exclusive(const std::filesystem::path& path, std::string_view content, unsigned) {
  auto temporary = ZELMO_TRY(TemporaryFile::write(path, content));
  // Without MOVEFILE_REPLACE_EXISTING the move refuses any existing entry of that name.
  if (const DWORD error = win32::move_file_patiently(temporary.path(), path, MOVEFILE_WRITE_THROUGH); error != 0) {
    // The temporary file is left unkept here, so its destructor removes it and the existing file
    // stays untouched.
    if (error == ERROR_ALREADY_EXISTS || error == ERROR_FILE_EXISTS) return CreateOutcome::AlreadyExists;
    return fail(describe(path, error));
  }
  // After the move the temporary file's name is the target's, so deleting it now would remove the
  // new file.
  temporary.keep();
  return CreateOutcome::Created;
}

Result<void> replace_file_atomic(const std::filesystem::path& path, std::string_view content, unsigned) {
  auto temporary = ZELMO_TRY(TemporaryFile::write(path, content));
  if (const DWORD error =
          win32::move_file_patiently(temporary.path(), path, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH);
      error != 0)
    return fail(describe(path, error));
  temporary.keep();
  return {};
}

Result<void> make_directories(const std::filesystem::path& path) {
  std::error_code error;
  std::filesystem::create_directories(path, error);
  if (error) return fail(win32::path_text(path) + ": " + error.message());
  return {};
}

Result<void> make_private_directory(const std::filesystem::path& path) {
  if (path.has_parent_path()) ZELMO_TRY(make_directories(path.parent_path()));
  // An existing entry passes this step; the attribute check after it rejects one that is a file.
  if (!::CreateDirectoryW(path.c_str(), nullptr) && ::GetLastError() != ERROR_ALREADY_EXISTS)
    return fail(describe(path, ::GetLastError()));
  const DWORD attributes = ::GetFileAttributesW(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return fail(describe(path, ::GetLastError()));
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) return fail(win32::path_text(path) + ": not a folder");
  return {};
}

}  // namespace zelmo::platform
