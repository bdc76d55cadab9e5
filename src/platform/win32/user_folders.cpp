#include "platform/user_folders.hpp"

#include "platform/win32/windows_text.hpp"

#include <shlobj.h>
#include <vector>

namespace zelmo::platform {
namespace {

// The shell may hand out a string even when it fails, and the caller must free it either way, so
// both paths release it. The failing HRESULT is passed on as a DWORD for its message.
Result<std::filesystem::path> known_folder(const KNOWNFOLDERID& id, std::string_view name) {
  wchar_t* folder = nullptr;
  const HRESULT result = ::SHGetKnownFolderPath(id, KF_FLAG_DEFAULT, nullptr, &folder);
  if (FAILED(result) || folder == nullptr) {
    if (folder != nullptr) ::CoTaskMemFree(folder);
    return fail("the " + std::string(name) + " folder can't be determined: " +
                win32::error_message(static_cast<DWORD>(result)));
  }
  std::filesystem::path path(folder);
  ::CoTaskMemFree(folder);
  return path;
}

// `\\?\C:\x` becomes `C:\x` and `\\?\UNC\server\share` becomes `\\server\share`.
std::wstring without_long_path_prefix(std::wstring path) {
  // The UNC form is tested first because it also starts with the plain prefix. `\\?\UNC\` has 8
  // characters, so `\\?\UNC\srv\sh` keeps `srv\sh` after a new `\\`.
  if (path.starts_with(LR"(\\?\UNC\)")) return LR"(\\)" + path.substr(8);
  if (path.starts_with(LR"(\\?\)")) return path.substr(4);
  return path;
}

Result<std::filesystem::path> read_executable_path() {
  std::vector<wchar_t> module(MAX_PATH);
  for (;;) {
    // When the path doesn't fit, the call fills the buffer and returns its size. A length equal to
    // the size therefore means the buffer doubles (260, 520, 1040, ...) and the call is retried.
    const DWORD length = ::GetModuleFileNameW(nullptr, module.data(), static_cast<DWORD>(module.size()));
    if (length == 0) return fail(win32::last_error("the path of this executable can't be determined"));
    if (length < module.size()) {
      module.resize(length);
      break;
    }
    module.resize(module.size() * 2);
  }
  // The final path resolves links and junctions on the way, as a canonical path must.
  HANDLE file = ::CreateFileW(std::wstring(module.begin(), module.end()).c_str(), 0,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                              FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (file == INVALID_HANDLE_VALUE) return fail(win32::last_error("the path of this executable can't be determined"));
  std::wstring final_path(MAX_PATH, L'\0');
  // When the buffer is too small, the call returns the size it needs, terminator included;
  // otherwise it returns the length without the terminator. A length of at least the size
  // therefore means one retry with length + 1.
  DWORD length = ::GetFinalPathNameByHandleW(file, final_path.data(), static_cast<DWORD>(final_path.size()),
                                             FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
  if (length >= final_path.size()) {
    final_path.resize(length + 1);
    length = ::GetFinalPathNameByHandleW(file, final_path.data(), static_cast<DWORD>(final_path.size()),
                                         FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
  }
  // The error is taken before CloseHandle, which could replace it.
  const DWORD error = ::GetLastError();
  ::CloseHandle(file);
  // Zero means failure. A length still too large means the path grew between the two calls; it is
  // refused as well.
  if (length == 0 || length >= final_path.size())
    return fail("the path of this executable can't be determined: " + win32::error_message(error));
  final_path.resize(length);
  // The final path comes back as `\\?\C:\...` or `\\?\UNC\...`; the prefix is removed.
  return std::filesystem::path(without_long_path_prefix(std::move(final_path)));
}

}  // namespace

Result<std::filesystem::path> user_home_folder() { return known_folder(FOLDERID_Profile, "Profile"); }

Result<std::filesystem::path> user_data_folder() { return known_folder(FOLDERID_RoamingAppData, "RoamingAppData"); }

Result<std::filesystem::path> user_config_folder() { return known_folder(FOLDERID_LocalAppData, "LocalAppData"); }

Result<std::filesystem::path> user_state_folder() { return known_folder(FOLDERID_LocalAppData, "LocalAppData"); }

// Windows has no per-session folder of the user's own; the session's processes meet
// through the system's objects instead.
Result<std::filesystem::path> user_runtime_folder() { return fail("Windows has no session folder"); }

Result<std::filesystem::path> executable_path() {
  // Immutable once initialised (thread-safe static): the spot the process started from.
  static const Result<std::filesystem::path> path = read_executable_path();
  return path;
}

}  // namespace zelmo::platform
