#include "platform/session_channel.hpp"

#include "platform/confined_directory.hpp"
#include "platform/win32/session_pipe_name.hpp"
#include "platform/win32/windows_text.hpp"

#include <algorithm>
#include <cstdint>
#include <memory>
#include <sddl.h>
#include <vector>

namespace zelmo::platform {

namespace win32 {

// Named pipes live in one namespace for the whole machine, not in a folder: the name is
// made from the logon session and the folder's path, which lies in the user's own profile.
// The name can be guessed; what keeps it ours is that the listener creates it first
// (FILE_FLAG_FIRST_PIPE_INSTANCE) and that only its user may open it.
std::wstring session_pipe_name(const std::filesystem::path& folder, const std::string& name) {
  DWORD session = 0;
  if (!::ProcessIdToSessionId(::GetCurrentProcessId(), &session)) session = 0xFFFFFFFF;
  std::uint64_t hash = 14695981039346656037ull;  // FNV-1a
  const std::filesystem::path normal = folder.lexically_normal();
  for (const wchar_t unit : normal.native()) {
    hash ^= static_cast<std::uint16_t>(unit);
    hash *= 1099511628211ull;
  }
  wchar_t digits[17] = {};
  for (int index = 15; index >= 0; --index, hash >>= 4) digits[index] = L"0123456789abcdef"[hash & 0x0F];
  return L"\\\\.\\pipe\\zelmo-" + std::to_wstring(session) + L"-" + std::wstring(digits) + L"-" + win32::to_wide(name);
}

}  // namespace win32

namespace {

HANDLE as_handle(const UniqueFd& handle) { return reinterpret_cast<HANDLE>(handle.get()); }
UniqueFd owned(HANDLE handle) {
  return UniqueFd(handle == INVALID_HANDLE_VALUE ? NativeHandle{-1} : reinterpret_cast<NativeHandle>(handle));
}

// How long a send may wait for the other end to make room: the messages are a few bytes,
// so only a peer that stopped reading with a full pipe makes it wait at all.
constexpr DWORD SEND_BOUND_MS = 5000;
constexpr DWORD PIPE_BUFFER_BYTES = 4096;

Result<UserId> user_of_token(HANDLE token) {
  DWORD size = 0;
  ::GetTokenInformation(token, TokenUser, nullptr, 0, &size);
  std::vector<unsigned char> buffer(std::max<DWORD>(size, sizeof(TOKEN_USER)));
  if (!::GetTokenInformation(token, TokenUser, buffer.data(), static_cast<DWORD>(buffer.size()), &size))
    return fail(win32::last_error("the user of a process can't be determined"));
  wchar_t* text = nullptr;
  if (!::ConvertSidToStringSidW(reinterpret_cast<const TOKEN_USER*>(buffer.data())->User.Sid, &text))
    return fail(win32::last_error("the user of a process can't be determined"));
  UserId user = win32::to_utf8(text);
  ::LocalFree(text);
  return user;
}

Result<UserId> user_of_process(ULONG process_id) {
  const UniqueFd process = owned(::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, process_id));
  if (!process) return fail(win32::last_error("the process at the other end can't be examined"));
  HANDLE token = nullptr;
  if (!::OpenProcessToken(as_handle(process), TOKEN_QUERY, &token))
    return fail(win32::last_error("the process at the other end can't be examined"));
  const UniqueFd token_owner = owned(token);
  return user_of_token(token);
}

Result<UniqueFd> new_event() {
  UniqueFd event = owned(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
  if (!event) return fail(win32::last_error("unable to create an event"));
  return event;
}

// Waits for the overlapped operation `pending` on `handle` until it finishes, `timeout`
// passes or `stop` is set (if given); the byte count, or none when it was cancelled.
Result<std::optional<DWORD>> finish_overlapped(HANDLE handle, OVERLAPPED& pending, DWORD timeout,
                                               HANDLE stop = nullptr) {
  const HANDLE waits[2] = {pending.hEvent, stop};
  const DWORD woken = ::WaitForMultipleObjects(stop != nullptr ? 2 : 1, waits, FALSE, timeout);
  DWORD count = 0;
  if (woken != WAIT_OBJECT_0) {
    ::CancelIoEx(handle, &pending);
    // The operation may have finished meanwhile; either way it is over once this returns.
    if (::GetOverlappedResult(handle, &pending, &count, TRUE) == FALSE) return std::optional<DWORD>();
    return std::optional<DWORD>(count);
  }
  if (!::GetOverlappedResult(handle, &pending, &count, FALSE)) {
    const DWORD error = ::GetLastError();
    // The other end closed: nothing more comes, as at the end of a stream.
    if (error == ERROR_BROKEN_PIPE || error == ERROR_PIPE_NOT_CONNECTED) return std::optional<DWORD>(0);
    return fail(win32::error_message(error));
  }
  return std::optional<DWORD>(count);
}

struct LocalMemoryFree {
  void operator()(void* memory) const { ::LocalFree(memory); }
};
using OwnedSecurityDescriptor = std::unique_ptr<void, LocalMemoryFree>;

// Access rules that admit the current user alone (no administrators, no other user, no
// inherited entries).
Result<OwnedSecurityDescriptor> current_user_only() {
  const UserId user = current_user();
  if (user.empty()) return fail("the current user can't be determined");
  const std::wstring rules = L"D:P(A;;GA;;;" + win32::to_wide(user) + L")";
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (!::ConvertStringSecurityDescriptorToSecurityDescriptorW(rules.c_str(), SDDL_REVISION_1, &descriptor, nullptr))
    return fail(win32::last_error("the access rules of the pipe can't be made"));
  return OwnedSecurityDescriptor(descriptor);
}

enum class PipeInstance { First, Next };

// Byte stream, local callers only, open to this user alone. The first instance is created
// only if no pipe of that name exists: one made first by anybody else fails it.
Result<UniqueFd> new_pipe_instance(const std::wstring& name, PipeInstance which) {
  const auto rules = ZELMO_TRY(current_user_only());
  SECURITY_ATTRIBUTES attributes{sizeof(SECURITY_ATTRIBUTES), rules.get(), FALSE};
  const DWORD first = which == PipeInstance::First ? FILE_FLAG_FIRST_PIPE_INSTANCE : 0;
  UniqueFd pipe = owned(::CreateNamedPipeW(name.c_str(), PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED | first,
                                           PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS,
                                           PIPE_UNLIMITED_INSTANCES, PIPE_BUFFER_BYTES, PIPE_BUFFER_BYTES, 0,
                                           &attributes));
  if (!pipe) return fail(win32::to_utf8(name) + ": " + win32::error_message(::GetLastError()));
  return pipe;
}

}  // namespace

UserId current_user() {
  HANDLE token = nullptr;
  if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token)) return {};
  const UniqueFd token_owner = owned(token);
  // No user is nobody's peer: an unknown one matches no connection.
  return user_of_token(token).value_or(UserId{});
}

Result<PrivateFolder> PrivateFolder::open(const std::filesystem::path& folder) {
  if (!folder.is_absolute()) return fail("not an absolute path: " + win32::path_text(folder));
  ZELMO_TRY(create_directories_if_absent(folder));
  // The folder lies in the user's profile, whose access rules already keep other users
  // out. Held open while in use; a link in its place is refused.
  UniqueFd handle = owned(::CreateFileW(folder.c_str(), FILE_READ_ATTRIBUTES,
                                        FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                        FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  if (!handle) return fail(win32::last_error(win32::path_text(folder)));
  FILE_BASIC_INFO information{};
  if (!::GetFileInformationByHandleEx(as_handle(handle), FileBasicInfo, &information, sizeof information))
    return fail(win32::last_error(win32::path_text(folder)));
  if ((information.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 ||
      (information.FileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0)
    return fail(win32::path_text(folder) + ": not a plain folder");
  return PrivateFolder(std::move(handle), folder);
}

Result<std::optional<FileLock>> FileLock::try_take(const PrivateFolder& folder, const std::string& name) {
  const auto path = folder.path() / win32::path_from_utf8(name);
  UniqueFd file = owned(::CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS,
                                      FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  if (!file) return fail(win32::last_error(win32::path_text(path)));
  OVERLAPPED first_byte{};
  if (!::LockFileEx(as_handle(file), LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &first_byte)) {
    const DWORD error = ::GetLastError();
    if (error == ERROR_LOCK_VIOLATION || error == ERROR_SHARING_VIOLATION) return std::optional<FileLock>();
    return fail(win32::path_text(path) + ": " + win32::error_message(error));
  }
  return std::optional<FileLock>(FileLock(std::move(file)));
}

Result<std::string> LocalConnection::receive_line(std::size_t max_bytes, std::chrono::milliseconds timeout) {
  std::string received;
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  const UniqueFd event = ZELMO_TRY(new_event());
  while (received.size() < max_bytes && (received.empty() || received.back() != '\n')) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    char buffer[64];
    OVERLAPPED pending{};
    pending.hEvent = as_handle(event);
    const auto wanted = static_cast<DWORD>(std::min(sizeof buffer, max_bytes - received.size()));
    if (!::ReadFile(as_handle(fd_), buffer, wanted, nullptr, &pending)) {
      const DWORD error = ::GetLastError();
      if (error == ERROR_BROKEN_PIPE || error == ERROR_PIPE_NOT_CONNECTED) break;  // the other end closed
      if (error != ERROR_IO_PENDING) return fail(win32::error_message(error));
    }
    const auto count = ZELMO_TRY(finish_overlapped(as_handle(fd_), pending, static_cast<DWORD>(left.count())));
    if (!count || *count == 0) break;
    received.append(buffer, *count);
    ::ResetEvent(as_handle(event));
  }
  return received;
}

Result<void> LocalConnection::send(std::string_view text) {
  const UniqueFd event = ZELMO_TRY(new_event());
  while (!text.empty()) {
    OVERLAPPED pending{};
    pending.hEvent = as_handle(event);
    const auto chunk = static_cast<DWORD>(std::min<std::size_t>(text.size(), PIPE_BUFFER_BYTES));
    if (!::WriteFile(as_handle(fd_), text.data(), chunk, nullptr, &pending) && ::GetLastError() != ERROR_IO_PENDING)
      return fail(win32::error_message(::GetLastError()));
    const auto count = ZELMO_TRY(finish_overlapped(as_handle(fd_), pending, SEND_BOUND_MS));
    if (!count || *count == 0) return fail("the other end takes nothing");
    text.remove_prefix(*count);
    ::ResetEvent(as_handle(event));
  }
  return {};
}

Result<LocalListener> LocalListener::listen(const PrivateFolder& folder, const std::string& name) {
  const std::wstring pipe = win32::session_pipe_name(folder.path(), name);
  // A shell's pipe goes with its process, so a name still served belongs to a program that
  // is running: it is not taken over. (FILE_FLAG_FIRST_PIPE_INSTANCE closes the gap between
  // this look and the creation; Wine ignores that flag, so the look is kept there too.)
  if (::WaitNamedPipeW(pipe.c_str(), 1) || ::GetLastError() != ERROR_FILE_NOT_FOUND)
    return fail(win32::to_utf8(pipe) + ": the name is already served by another program");
  auto instance = ZELMO_TRY(new_pipe_instance(pipe, PipeInstance::First));
  auto wake = ZELMO_TRY(new_event());
  return LocalListener(std::move(instance), std::move(wake), UniqueFd(), win32::to_utf8(pipe));
}

LocalListener::~LocalListener() { close(); }

// A pipe has no file to remove: it is gone with its last handle.
void LocalListener::close() { socket_.reset(); }

Result<std::optional<LocalConnection>> LocalListener::accept() {
  const UniqueFd event = ZELMO_TRY(new_event());
  for (;;) {
    if (::WaitForSingleObject(as_handle(wake_), 0) == WAIT_OBJECT_0) return std::optional<LocalConnection>();
    if (!socket_) return fail("not listening any more");
    OVERLAPPED pending{};
    pending.hEvent = as_handle(event);
    ::ResetEvent(as_handle(event));
    if (!::ConnectNamedPipe(as_handle(socket_), &pending)) {
      const DWORD error = ::GetLastError();
      if (error == ERROR_NO_DATA) {
        // A caller that connected and left before being accepted is no error of ours.
        ::DisconnectNamedPipe(as_handle(socket_));
        continue;
      }
      if (error == ERROR_IO_PENDING) {
        const auto connected = finish_overlapped(as_handle(socket_), pending, INFINITE, as_handle(wake_));
        if (!connected) {
          ::DisconnectNamedPipe(as_handle(socket_));
          continue;
        }
        if (!*connected) return std::optional<LocalConnection>();  // stopped
      } else if (error != ERROR_PIPE_CONNECTED) {
        return fail(name_ + ": " + win32::error_message(error));
      }
    }
    // The connected instance becomes the connection; a fresh one waits for the next caller.
    UniqueFd connection = std::move(socket_);
    socket_ = ZELMO_TRY(new_pipe_instance(win32::to_wide(name_), PipeInstance::Next));
    ULONG client = 0;
    if (!::GetNamedPipeClientProcessId(as_handle(connection), &client)) continue;
    auto peer = user_of_process(client);
    if (!peer) continue;
    return std::optional<LocalConnection>(
        LocalConnection(std::move(connection), std::move(*peer), static_cast<long>(client)));
  }
}

void LocalListener::stop() { ::SetEvent(as_handle(wake_)); }

Result<LocalConnection> connect_local(const PrivateFolder& folder, const std::string& name) {
  const std::wstring pipe = win32::session_pipe_name(folder.path(), name);
  // SECURITY_IDENTIFICATION: the other end may learn who we are, not act as us.
  UniqueFd connection = owned(::CreateFileW(pipe.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                            FILE_FLAG_OVERLAPPED | SECURITY_SQOS_PRESENT | SECURITY_IDENTIFICATION,
                                            nullptr));
  if (!connection) return fail(win32::to_utf8(pipe) + ": " + win32::error_message(::GetLastError()));
  ULONG server = 0;
  if (!::GetNamedPipeServerProcessId(as_handle(connection), &server))
    return fail(win32::last_error("the process at the other end can't be determined"));
  auto peer = ZELMO_TRY(user_of_process(server));
  return LocalConnection(std::move(connection), std::move(peer), static_cast<long>(server));
}

}  // namespace zelmo::platform
