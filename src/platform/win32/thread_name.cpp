#include "platform/thread_name.hpp"

#include "platform/win32/windows_text.hpp"

namespace zelmo::platform {

void name_this_thread(std::string_view name) {
  // Looked up rather than linked: the call exists from Windows 10 version 1607 on.
  using SetDescription = HRESULT(WINAPI*)(HANDLE, PCWSTR);
  static const auto set_description = [] {
    const HMODULE kernel = ::GetModuleHandleW(L"kernel32.dll");
    return kernel != nullptr
               ? reinterpret_cast<SetDescription>(reinterpret_cast<void*>(::GetProcAddress(kernel, "SetThreadDescription")))
               : nullptr;
  }();
  if (set_description == nullptr) return;
  const std::wstring wide = win32::to_wide(name);
  (void)set_description(::GetCurrentThread(), wide.c_str());
}

}  // namespace zelmo::platform
