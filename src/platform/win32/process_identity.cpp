// Process identities from the process's creation time and image, and ending a process
// through a handle opened before it is checked, so the id can't change hands in between.
#include "platform/process_identity.hpp"

#include "platform/unique_fd.hpp"
#include "platform/win32/windows_text.hpp"

namespace zelmo::platform {
namespace {

// Holds the owned process handle and casts it back to a HANDLE for Win32 calls.
struct ProcessHandle {
  UniqueFd owned;
  HANDLE get() const { return reinterpret_cast<HANDLE>(owned.get()); }
};

// Any failure of OpenProcess gives nullopt, whether the process is gone or access is refused.
std::optional<ProcessHandle> open_process(int pid, DWORD access) {
  HANDLE process = ::OpenProcess(access, FALSE, static_cast<DWORD>(pid));
  if (process == nullptr) return std::nullopt;
  return ProcessHandle{UniqueFd(reinterpret_cast<NativeHandle>(process))};
}

// A process counts as running only if its exit code is STILL_ACTIVE. Its start time is the 64-bit
// FILETIME of its creation. The image is left unset if its name can't be read.
std::optional<ProcessIdentity> identify(const ProcessHandle& process, int pid) {
  DWORD code = 0;
  if (!::GetExitCodeProcess(process.get(), &code) || code != STILL_ACTIVE) return std::nullopt;
  FILETIME created{}, exited{}, kernel{}, user{};
  if (!::GetProcessTimes(process.get(), &created, &exited, &kernel, &user)) return std::nullopt;
  ProcessIdentity identity;
  identity.pid = pid;
  identity.start_time = (static_cast<std::uint64_t>(created.dwHighDateTime) << 32) | created.dwLowDateTime;
  wchar_t image[32768];
  DWORD size = static_cast<DWORD>(std::size(image));
  if (::QueryFullProcessImageNameW(process.get(), 0, image, &size)) identity.image = std::filesystem::path(image);
  return identity;
}

}  // namespace

// A process that can't be opened gives an empty optional, not an error.
Result<std::optional<ProcessIdentity>> identify_process(int pid) {
  const auto process = open_process(pid, PROCESS_QUERY_LIMITED_INFORMATION);
  if (!process) return std::optional<ProcessIdentity>();
  return identify(*process, pid);
}

Result<ProcessIdentity> identify_this_process() {
  const int pid = static_cast<int>(::GetCurrentProcessId());
  auto identity = identify(ProcessHandle{UniqueFd(reinterpret_cast<NativeHandle>(::GetCurrentProcess()))}, pid);
  if (!identity) return fail(win32::last_error("reading this process's times"));
  return *identity;
}

// Termination goes through the same handle that the identity is checked on. That handle keeps the
// process object alive, so the id can't pass to a new process between the check and the kill.
// Returns false if the process is absent or differs, and fails if the process hasn't exited within
// `bound`.
Result<bool> end_process_if_same(const ProcessIdentity& identity, std::chrono::milliseconds bound) {
  const auto process =
      open_process(identity.pid, PROCESS_TERMINATE | SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION);
  if (!process) return false;
  const auto now = identify(*process, identity.pid);
  if (!now || !now->same_process_as(identity)) return false;
  if (!::TerminateProcess(process->get(), 1)) return fail(win32::last_error("process " + std::to_string(identity.pid)));
  if (::WaitForSingleObject(process->get(), static_cast<DWORD>(bound.count())) != WAIT_OBJECT_0)
    return fail("process " + std::to_string(identity.pid) + " is still running after it was terminated");
  return true;
}

// Always empty here, whatever group is asked for.
std::vector<ProcessIdentity> processes_in_group(int) { return {}; }

int current_process_id() { return static_cast<int>(GetCurrentProcessId()); }

}  // namespace zelmo::platform
