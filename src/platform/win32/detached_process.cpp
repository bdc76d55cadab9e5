#include "platform/detached_process.hpp"

#include "platform/fatal.hpp"
#include "platform/win32/command_line.hpp"
#include "platform/win32/windows_text.hpp"

#include <cstdio>
#include <objbase.h>
#include <shellapi.h>

namespace zelmo::platform {

// Windows decides what runs by the file's name, not by permission bits.
Result<void> make_executable(const std::filesystem::path&) { return {}; }

Result<void> spawn_detached(const std::string& program, const std::vector<std::string>& arguments) {
  const std::wstring file = win32::to_wide(program);
  std::wstring command_line = win32::quote_argument(file);
  for (const auto& argument : arguments) command_line += L" " + win32::quote_argument(win32::to_wide(argument));
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION started{};
  // Nothing is inherited, and the new process is in a group of its own, so it outlives us
  // and our console's Ctrl+C.
  if (!::CreateProcessW(file.c_str(), command_line.data(), nullptr, nullptr, FALSE,
                        CREATE_NEW_PROCESS_GROUP | CREATE_UNICODE_ENVIRONMENT, nullptr, nullptr, &startup, &started))
    return fail(win32::last_error(program));
  ::CloseHandle(started.hThread);
  ::CloseHandle(started.hProcess);
  return {};
}

Result<void> replace_process(const std::string& program, const std::vector<std::string>& arguments) {
  // Windows can't put another program into a running process (the C runtime's exec calls
  // pretend to): the program starts in its place on the same console, and this process
  // waits for it and ends with its exit code, so whoever waits for us sees that code.
  const std::wstring file = win32::to_wide(program);
  std::wstring command_line = win32::quote_argument(file);
  for (const auto& argument : arguments) command_line += L" " + win32::quote_argument(win32::to_wide(argument));
  std::fflush(stdout);
  std::fflush(stderr);
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION started{};
  if (!::CreateProcessW(file.c_str(), command_line.data(), nullptr, nullptr, FALSE, CREATE_UNICODE_ENVIRONMENT,
                        nullptr, nullptr, &startup, &started))
    return fail(win32::last_error(program));
  ::CloseHandle(started.hThread);
  ::WaitForSingleObject(started.hProcess, INFINITE);
  DWORD code = 1;
  ::GetExitCodeProcess(started.hProcess, &code);
  ::CloseHandle(started.hProcess);
  exit_process(static_cast<int>(code));
}

Result<void> shell_open(const std::filesystem::path& file, std::string_view parameter_text) {
  // The shell may hand the request to COM objects; this thread needs COM for that.
  const HRESULT com = ::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
  const std::wstring parameters = win32::to_wide(parameter_text);
  const auto result = reinterpret_cast<INT_PTR>(
      ::ShellExecuteW(nullptr, L"open", file.c_str(), parameters.c_str(), nullptr, SW_SHOWNORMAL));
  if (SUCCEEDED(com)) ::CoUninitialize();
  // Values above 32 mean success; the others are error codes.
  if (result <= 32) return fail(win32::path_text(file) + ": " + win32::error_message(static_cast<DWORD>(result)));
  return {};
}

}  // namespace zelmo::platform
