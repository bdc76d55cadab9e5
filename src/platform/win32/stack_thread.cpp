#include "platform/stack_thread.hpp"

#include "platform/win32/windows_text.hpp"

namespace zelmo {
namespace {

DWORD WINAPI run_work(void* work) {
  (*static_cast<std::function<void()>*>(work))();
  return 0;
}

}  // namespace

Result<void> run_on_thread_with_stack(std::size_t stack_bytes, std::function<void()> work) {
  // The size reserves the stack; pages are committed as it grows, as for the main thread.
  HANDLE thread = ::CreateThread(nullptr, stack_bytes, run_work, &work, STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
  if (thread == nullptr) return fail(platform::win32::last_error("unable to start a thread"));
  const DWORD waited = ::WaitForSingleObject(thread, INFINITE);
  const std::string error = waited == WAIT_OBJECT_0 ? "" : platform::win32::last_error("waiting for a thread failed");
  ::CloseHandle(thread);
  if (!error.empty()) return fail(error);
  return {};
}

}  // namespace zelmo
