/*
 * Runs a program with quoted arguments, no console window and no inherited handles, and waits at
 * most `bound` for it. On time-out the process is terminated with code 1 and then waited for, so
 * it is gone before the outcome says timed_out; otherwise its exit code is read.
 */
#include "platform/bounded_run.hpp"

#include "platform/win32/command_line.hpp"
#include "platform/win32/windows_text.hpp"

#include <windows.h>

namespace zelmo::platform {

Result<BoundedRunOutcome> run_within(const std::filesystem::path& program, const std::vector<std::string>& arguments,
                                     std::chrono::milliseconds bound) {
  // The program's own path also opens the command line, since Windows programs take their first
  // argument from there.
  std::wstring command_line = win32::quote_argument(program.wstring());
  for (const auto& argument : arguments) command_line += L" " + win32::quote_argument(win32::to_wide(argument));
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION started{};
  if (!::CreateProcessW(program.c_str(), command_line.data(), nullptr, nullptr, FALSE,
                        CREATE_NO_WINDOW | CREATE_UNICODE_ENVIRONMENT, nullptr, nullptr, &startup, &started))
    return fail(win32::last_error(program.string()));
  ::CloseHandle(started.hThread);
  BoundedRunOutcome outcome;
  if (::WaitForSingleObject(started.hProcess, static_cast<DWORD>(bound.count())) == WAIT_TIMEOUT) {
    ::TerminateProcess(started.hProcess, 1);
    ::WaitForSingleObject(started.hProcess, INFINITE);
    outcome.timed_out = true;
  } else {
    DWORD code = 0;
    // When the exit code can't be read, exit_code keeps the default BoundedRunOutcome gives it.
    if (::GetExitCodeProcess(started.hProcess, &code)) outcome.exit_code = static_cast<int>(code);
  }
  ::CloseHandle(started.hProcess);
  return outcome;
}

}  // namespace zelmo::platform
