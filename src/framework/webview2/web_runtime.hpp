#pragma once
// Finding the installed WebView2 runtime and loading the loader that starts it.

#include "framework/webview2/webview2_abi.hpp"
#include "platform/error.hpp"

#include <filesystem>
#include <optional>
#include <string>

namespace zelmo::framework::webview2 {

// The environment variable that points at a runtime folder of one's choosing.
inline constexpr const wchar_t* RUNTIME_FOLDER_VARIABLE = L"WEBVIEW2_BROWSER_EXECUTABLE_FOLDER";
// The loader's file name: next to the program, or in the chosen runtime folder.
inline constexpr const wchar_t* LOADER_FILE = L"WebView2Loader.dll";

// Where the runtime was found.
struct RuntimeLocation {
  std::optional<std::filesystem::path> folder;  // the override; none: the loader's own search
  std::string found_by;                          // for the diagnostic line
};

// The override variable, else the Evergreen runtime's version in the registry (machine, then
// user). Fails when neither names a runtime.
Result<RuntimeLocation> locate_runtime();

// The loaded loader; unloaded when this ends.
class WebRuntime {
 public:
  static Result<WebRuntime> load(RuntimeLocation location);
  WebRuntime(WebRuntime&& other) noexcept;
  WebRuntime& operator=(WebRuntime&&) = delete;
  WebRuntime(const WebRuntime&) = delete;
  ~WebRuntime();

  // The runtime's own version, as the loader reports it.
  const std::string& version() const { return version_; }
  const std::filesystem::path& loader_path() const { return loader_path_; }
  const RuntimeLocation& location() const { return location_; }
  // Starts creating an environment whose profile lives in `user_data_folder`.
  Result<void> create_environment(const std::filesystem::path& user_data_folder,
                                  abi::ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* done) const;

 private:
  WebRuntime() = default;
  HMODULE module_ = nullptr;
  abi::CreateEnvironmentFunction create_ = nullptr;
  RuntimeLocation location_;
  std::filesystem::path loader_path_;
  std::string version_;
};

}  // namespace zelmo::framework::webview2
