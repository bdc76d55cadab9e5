/*
 * Finds the WebView2 runtime and loads its loader DLL at run time. locate_runtime tries the
 * override environment variable first, then the machine-wide registry key, then the per-user one,
 * and only the override sets a folder in the RuntimeLocation. WebRuntime::load tries the loader
 * beside the executable and then in that folder, resolves two exports, and asks the loader for the
 * runtime version, failing at the first step that fails. The module stays owned by the WebRuntime
 * and is freed in its destructor. create_environment calls the resolved export with the same
 * folder.
 */
#include "framework/webview2/web_runtime.hpp"

#include "platform/user_folders.hpp"
#include "platform/win32/windows_text.hpp"

#include <utility>
#include <vector>

namespace zelmo::framework::webview2 {
namespace {

namespace win32 = platform::win32;

// An export as the function type it is documented with.
template <typename Function>
Function export_of(HMODULE module, const char* name) {
  // GetProcAddress returns FARPROC; going through void* avoids converting one function pointer
  // type straight into another. A missing export stays null for load to check.
  return reinterpret_cast<Function>(reinterpret_cast<void*>(GetProcAddress(module, name)));
}

// The Evergreen runtime's client key; its "pv" value is the installed version.
constexpr const wchar_t* CLIENT_KEY = L"SOFTWARE\\Microsoft\\EdgeUpdate\\Clients\\{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}";

std::optional<std::wstring> environment_value(const wchar_t* name) {
  const DWORD size = GetEnvironmentVariableW(name, nullptr, 0);
  // The first call returns the size including its terminator, so 0 means unset and 1 means empty.
  if (size <= 1) return std::nullopt;
  std::wstring value(size, L'\0');
  const DWORD written = GetEnvironmentVariableW(name, value.data(), size);
  // written counts no terminator; reaching size means the value grew between the two calls.
  if (written == 0 || written >= size) return std::nullopt;
  value.resize(written);
  return value;
}

std::optional<std::wstring> registry_version(HKEY root, REGSAM view) {
  wchar_t value[128] = {};
  // The size is in bytes and one wchar_t short, so the zeroed last element keeps the text
  // terminated.
  DWORD size = sizeof(value) - sizeof(wchar_t);
  if (RegGetValueW(root, CLIENT_KEY, L"pv", RRF_RT_REG_SZ | view, nullptr, value, &size) != ERROR_SUCCESS) {
    return std::nullopt;
  }
  const std::wstring version(value);
  // An uninstalled runtime leaves its key with an empty or zero version behind.
  if (version.empty() || version == L"0.0.0.0") return std::nullopt;
  return version;
}

std::wstring wide_or_empty(const std::optional<std::filesystem::path>& folder) {
  return folder ? folder->wstring() : std::wstring();
}

}  // namespace

Result<RuntimeLocation> locate_runtime() {
  if (const auto folder = environment_value(RUNTIME_FOLDER_VARIABLE)) {
    return RuntimeLocation{std::filesystem::path(*folder),
                           "WEBVIEW2_BROWSER_EXECUTABLE_FOLDER=" + win32::to_utf8(*folder)};
  }
  // A 64-bit machine keeps the machine-wide key in the 32-bit view of the registry.
  if (const auto version = registry_version(HKEY_LOCAL_MACHINE, RRF_SUBKEY_WOW6432KEY)) {
    return RuntimeLocation{std::nullopt, "Evergreen " + win32::to_utf8(*version) + " (equipo)"};
  }
  if (const auto version = registry_version(HKEY_CURRENT_USER, 0)) {
    return RuntimeLocation{std::nullopt, "Evergreen " + win32::to_utf8(*version) + " (usuario)"};
  }
  return fail("no se encontr\xC3\xB3 el motor web WebView2 (instale Microsoft Edge WebView2 Runtime)");
}

// Any failure below may return after module_ is set; destroying runtime then frees the module.
Result<WebRuntime> WebRuntime::load(RuntimeLocation location) {
  WebRuntime runtime;
  runtime.location_ = std::move(location);
  // The loader travels with the program; a chosen runtime folder may bring its own.
  std::vector<std::filesystem::path> candidates;
  if (const auto executable = platform::executable_path()) candidates.push_back(executable->parent_path() / LOADER_FILE);
  if (runtime.location_.folder) candidates.push_back(*runtime.location_.folder / LOADER_FILE);
  for (const auto& candidate : candidates) {
    // With a full path, this flag makes the loader's own dependencies resolve from its folder
    // first.
    runtime.module_ = LoadLibraryExW(candidate.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
    if (runtime.module_ != nullptr) {
      runtime.loader_path_ = candidate;
      break;
    }
  }
  if (runtime.module_ == nullptr) {
    return fail("no se pudo cargar WebView2Loader.dll (junto al programa ni en la carpeta del motor web)");
  }
  runtime.create_ = export_of<abi::CreateEnvironmentFunction>(runtime.module_, abi::CREATE_ENVIRONMENT_EXPORT);
  const auto version_of = export_of<abi::BrowserVersionFunction>(runtime.module_, abi::BROWSER_VERSION_EXPORT);
  // Another DLL with the same file name but without these exports is rejected here.
  if (runtime.create_ == nullptr || version_of == nullptr) {
    return fail(win32::path_text(runtime.loader_path_) + " no es un cargador de WebView2");
  }
  const std::wstring folder = wide_or_empty(runtime.location_.folder);
  LPWSTR version = nullptr;
  // A null folder lets the loader search for the installed runtime itself.
  const HRESULT asked = version_of(folder.empty() ? nullptr : folder.c_str(), &version);
  if (FAILED(asked) || version == nullptr) {
    if (version != nullptr) CoTaskMemFree(version);
    return fail("el motor web WebView2 no responde (" + win32::error_message(static_cast<DWORD>(asked)) + ")");
  }
  runtime.version_ = win32::to_utf8(version);
  CoTaskMemFree(version);
  return runtime;
}

// other.module_ becomes null so only one destructor frees the module; create_ points into that
// module and moves along with it.
WebRuntime::WebRuntime(WebRuntime&& other) noexcept
    : module_(std::exchange(other.module_, nullptr)),
      create_(other.create_),
      location_(std::move(other.location_)),
      loader_path_(std::move(other.loader_path_)),
      version_(std::move(other.version_)) {}

WebRuntime::~WebRuntime() {
  if (module_ != nullptr) FreeLibrary(module_);
}

Result<void> WebRuntime::create_environment(const std::filesystem::path& user_data_folder,
                                            abi::ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* done) const {
  const std::wstring folder = wide_or_empty(location_.folder);
  // Success only means creation started; the outcome arrives later through done's Invoke.
  const HRESULT started = create_(folder.empty() ? nullptr : folder.c_str(), user_data_folder.c_str(), nullptr, done);
  if (FAILED(started)) {
    return fail("no se pudo iniciar el motor web (" + win32::error_message(static_cast<DWORD>(started)) + ")");
  }
  return {};
}

}  // namespace zelmo::framework::webview2
