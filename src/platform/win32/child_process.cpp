#include "platform/child_process.hpp"

#include "platform/win32/command_line.hpp"
#include "platform/win32/windows_text.hpp"

#include <algorithm>
#include <array>
#include <cwctype>

namespace zelmo::platform {
namespace {

HANDLE as_handle(const UniqueFd& handle) { return reinterpret_cast<HANDLE>(handle.get()); }

struct Pipe {
  UniqueFd read_end;
  UniqueFd write_end;
};

// Both ends start uninheritable; the child's end is made inheritable just before the
// process is created, and even then only the three handles listed for it reach it.
Result<Pipe> make_pipe() {
  HANDLE read_end = nullptr;
  HANDLE write_end = nullptr;
  if (!::CreatePipe(&read_end, &write_end, nullptr, 0)) return fail(win32::last_error("unable to create a pipe"));
  return Pipe{UniqueFd(reinterpret_cast<NativeHandle>(read_end)), UniqueFd(reinterpret_cast<NativeHandle>(write_end))};
}

Result<void> let_child_inherit(const UniqueFd& handle) {
  if (!::SetHandleInformation(as_handle(handle), HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT))
    return fail(win32::last_error("unable to hand a pipe to the process"));
  return {};
}

// The attribute list that names the only handles the child inherits. It points at its
// handle array, so both live on the heap and stay put when the list object moves.
class InheritedHandles {
 public:
  static Result<InheritedHandles> make(std::vector<HANDLE> handles) {
    SIZE_T size = 0;
    ::InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
    InheritedHandles list(std::move(handles), size);
    if (!::InitializeProcThreadAttributeList(list.get(), 1, 0, &size))
      return fail(win32::last_error("unable to prepare the process"));
    list.initialised_ = true;
    if (!::UpdateProcThreadAttribute(list.get(), 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, list.handles_.data(),
                                     list.handles_.size() * sizeof(HANDLE), nullptr, nullptr))
      return fail(win32::last_error("unable to prepare the process"));
    return list;
  }
  InheritedHandles(InheritedHandles&& other) noexcept
      : handles_(std::move(other.handles_)),
        storage_(std::move(other.storage_)),
        initialised_(std::exchange(other.initialised_, false)) {}
  InheritedHandles(const InheritedHandles&) = delete;
  InheritedHandles& operator=(const InheritedHandles&) = delete;
  InheritedHandles& operator=(InheritedHandles&&) = delete;
  ~InheritedHandles() {
    if (initialised_) ::DeleteProcThreadAttributeList(get());
  }
  LPPROC_THREAD_ATTRIBUTE_LIST get() { return reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage_.data()); }

 private:
  InheritedHandles(std::vector<HANDLE> handles, SIZE_T size) : handles_(std::move(handles)), storage_(size) {}
  std::vector<HANDLE> handles_;
  std::vector<unsigned char> storage_;
  bool initialised_ = false;
};

std::wstring upper_name(std::wstring_view entry) {
  std::wstring name(entry.substr(0, entry.find(L'=', 1)));
  std::ranges::transform(name, name.begin(), [](wchar_t c) { return static_cast<wchar_t>(std::towupper(c)); });
  return name;
}

// "NAME=value" entries, sorted by name without regard to case as Windows keeps them,
// each ended by a NUL and the block by one more.
std::wstring environment_block(const std::vector<std::string>& environment) {
  std::vector<std::wstring> entries;
  entries.reserve(environment.size());
  for (const auto& entry : environment) entries.push_back(win32::to_wide(entry));
  std::ranges::stable_sort(entries, {}, upper_name);
  std::wstring block;
  for (const auto& entry : entries) {
    block += entry;
    block += L'\0';
  }
  if (entries.empty()) block += L'\0';
  block += L'\0';
  return block;
}

// A job that ends every process in it when its last handle closes: the service and all it
// starts go with this process, however it ends.
Result<UniqueFd> make_kill_on_close_job() {
  HANDLE job = ::CreateJobObjectW(nullptr, nullptr);
  if (job == nullptr) return fail(win32::last_error("unable to prepare the process"));
  UniqueFd owned(reinterpret_cast<NativeHandle>(job));
  JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
  limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
  if (!::SetInformationJobObject(job, JobObjectExtendedLimitInformation, &limits, sizeof limits))
    return fail(win32::last_error("unable to prepare the process"));
  return owned;
}

}  // namespace

Result<SpawnedChild> spawn_child(const SpawnRequest& request) {
  Pipe in = ZELMO_TRY(make_pipe());
  Pipe out = ZELMO_TRY(make_pipe());
  Pipe err = ZELMO_TRY(make_pipe());
  ZELMO_TRY(let_child_inherit(in.read_end));
  ZELMO_TRY(let_child_inherit(out.write_end));
  ZELMO_TRY(let_child_inherit(err.write_end));

  auto inherited = ZELMO_TRY(
      InheritedHandles::make({as_handle(in.read_end), as_handle(out.write_end), as_handle(err.write_end)}));
  STARTUPINFOEXW startup{};
  startup.StartupInfo.cb = sizeof startup;
  startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  startup.StartupInfo.hStdInput = as_handle(in.read_end);
  startup.StartupInfo.hStdOutput = as_handle(out.write_end);
  startup.StartupInfo.hStdError = as_handle(err.write_end);
  startup.lpAttributeList = inherited.get();

  const std::wstring program = request.executable.native();
  std::wstring command_line = win32::quote_argument(program);
  for (const auto& argument : request.arguments) command_line += L" " + win32::quote_argument(win32::to_wide(argument));
  std::wstring environment = environment_block(request.environment);
  const std::wstring folder = request.working_directory.native();

  // Without a job (a system that refuses one) the child still runs, only not tied to this
  // process; kill() then ends it alone.
  auto job = make_kill_on_close_job();
  PROCESS_INFORMATION started{};
  // Suspended until it is in the job, so nothing it starts can escape it.
  if (!::CreateProcessW(program.c_str(), command_line.data(), nullptr, nullptr, TRUE,
                        CREATE_NO_WINDOW | CREATE_UNICODE_ENVIRONMENT | EXTENDED_STARTUPINFO_PRESENT | CREATE_SUSPENDED,
                        environment.data(), folder.empty() ? nullptr : folder.c_str(), &startup.StartupInfo,
                        &started)) {
    return fail(win32::last_error(win32::path_text(request.executable)));
  }
  UniqueFd process(reinterpret_cast<NativeHandle>(started.hProcess));
  UniqueFd thread(reinterpret_cast<NativeHandle>(started.hThread));
  UniqueFd tied;
  if (job && ::AssignProcessToJobObject(reinterpret_cast<HANDLE>(job->get()), started.hProcess))
    tied = std::move(*job);
  if (::ResumeThread(started.hThread) == static_cast<DWORD>(-1)) {
    auto error = fail(win32::last_error(win32::path_text(request.executable)));
    ::TerminateProcess(started.hProcess, 1);
    return error;
  }
  // The child's ends close here, so end of stream arrives when the child (and whatever
  // inherited them from it) lets go of them.
  return SpawnedChild{
      std::make_shared<ChildProcess>(static_cast<int>(started.dwProcessId), std::move(process), std::move(tied)),
      std::move(in.write_end), std::move(out.read_end), std::move(err.read_end)};
}

Result<std::optional<int>> ChildProcess::wait(const std::function<void()>& before_reaping) {
  // The handle keeps the process object, so a kill can never reach a recycled id; the
  // lock only orders the two.
  if (::WaitForSingleObject(as_handle(process_), INFINITE) != WAIT_OBJECT_0)
    return fail(win32::last_error("waiting for the process failed"));
  if (before_reaping) before_reaping();
  std::scoped_lock lock(mutex_);
  DWORD code = 0;
  if (!::GetExitCodeProcess(as_handle(process_), &code)) return fail(win32::last_error("reading the exit code failed"));
  reaped_ = true;
  return std::optional<int>(static_cast<int>(code));
}

void ChildProcess::kill() {
  std::scoped_lock lock(mutex_);
  if (reaped_) return;
  if (job_) {
    ::TerminateJobObject(as_handle(job_), 1);
  } else {
    ::TerminateProcess(as_handle(process_), 1);
  }
}

Result<std::size_t> read_some(NativeHandle fd, std::span<char> buffer) {
  DWORD got = 0;
  const auto wanted = static_cast<DWORD>(std::min<std::size_t>(buffer.size(), 1u << 30));
  if (::ReadFile(reinterpret_cast<HANDLE>(fd), buffer.data(), wanted, &got, nullptr)) return std::size_t{got};
  const DWORD error = ::GetLastError();
  // Every writer has closed its end: the end of the stream.
  if (error == ERROR_BROKEN_PIPE) return std::size_t{0};
  return fail(win32::error_message(error));
}

Result<ReadCancel> ReadCancel::make() {
  HANDLE event = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
  if (event == nullptr) return fail(win32::last_error("unable to prepare reading"));
  return ReadCancel(UniqueFd(reinterpret_cast<NativeHandle>(event)));
}

void ReadCancel::cancel() const { ::SetEvent(reinterpret_cast<HANDLE>(signal_.get())); }

Result<std::optional<std::size_t>> read_some(NativeHandle fd, std::span<char> buffer, const ReadCancel& cancel) {
  // An anonymous pipe can't be read with a time-out, so it is only read once bytes are at
  // hand (or it is broken); meanwhile the cancel event is waited on in short steps.
  const auto cancelled = reinterpret_cast<HANDLE>(cancel.signal_handle());
  for (;;) {
    if (::WaitForSingleObject(cancelled, 0) == WAIT_OBJECT_0) return std::optional<std::size_t>();
    DWORD available = 0;
    if (!::PeekNamedPipe(reinterpret_cast<HANDLE>(fd), nullptr, 0, nullptr, &available, nullptr)) {
      const DWORD error = ::GetLastError();
      if (error == ERROR_BROKEN_PIPE) return std::optional<std::size_t>(0);
      return fail(win32::error_message(error));
    }
    if (available > 0) {
      const auto got = ZELMO_TRY(read_some(fd, buffer.first(std::min<std::size_t>(buffer.size(), available))));
      return std::optional<std::size_t>(got);
    }
    if (::WaitForSingleObject(cancelled, 10) == WAIT_OBJECT_0) return std::optional<std::size_t>();
  }
}

std::vector<std::string> current_environment() {
  std::vector<std::string> out;
  wchar_t* block = ::GetEnvironmentStringsW();
  if (block == nullptr) return out;
  for (const wchar_t* entry = block; *entry != L'\0'; entry += std::wcslen(entry) + 1)
    out.push_back(win32::to_utf8(entry));
  ::FreeEnvironmentStringsW(block);
  return out;
}

}  // namespace zelmo::platform
