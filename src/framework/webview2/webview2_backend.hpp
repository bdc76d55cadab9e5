#pragma once
// The application on Windows: top-level windows each holding one WebView2 controller, the
// request queue to the UI thread, dialogs, and the end of the message loop.

#include "framework/app_builder.hpp"
#include "framework/app_handle.hpp"
#include "framework/webview2/com_callback.hpp"
#include "framework/webview2/screen_kept_on.hpp"
#include "framework/webview2/ui_thread_queue.hpp"
#include "framework/webview2/web_runtime.hpp"
#include "framework/webview2/webview2_abi.hpp"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace zelmo::framework::webview2 {

// How the message loop ended.
struct LoopOutcome {
  int exit_code = 0;
  bool restart = false;
  std::string restart_program;  // empty: this executable
  ExitCause cause{};
};

// One top-level window and its web view. UI thread only.
struct HostWindow {
  std::string label;
  std::uint64_t id = 0;
  HWND window = nullptr;
  ComRef<abi::ICoreWebView2Controller> controller;
  ComRef<abi::ICoreWebView2> view;
  std::string start_url;       // what the window was made for
  std::string last_page;       // the last page of the allowed origin it showed
  std::string allowed_origin;  // empty: not confined
  std::string last_refused;    // so one refused navigation makes one line
  std::vector<std::string> allowed_permissions;  // by the policy's names; every other is denied
  bool locked_down = true;
  bool zoom_hotkeys = false;
  bool browser_ended = false;  // its browser process is gone: a reload needs a new controller
  bool focus = true;
  bool kiosk = false;         // over its whole monitor, closed only by the application
  bool hide_pointer = false;  // no pointer over it
  std::optional<ScreenKeptOn> screen_kept_on;  // a kiosk window's, while it is open
  std::optional<SilentPrinting> silent_printing;  // none: window.print() shows the runtime's dialog
};

class WebView2Backend final : public AppBackend, public std::enable_shared_from_this<WebView2Backend> {
 public:
  // UI thread, after COM is initialised.
  WebView2Backend(config::ShellConfiguration configuration, std::vector<std::string> arguments,
                  std::vector<std::unique_ptr<Facility>> facilities, WebRuntime runtime,
                  std::shared_ptr<UiThreadQueue> queue);
  ~WebView2Backend() override;
  WebView2Backend(const WebView2Backend&) = delete;
  WebView2Backend& operator=(const WebView2Backend&) = delete;

  const config::ShellConfiguration& configuration() const override { return configuration_; }
  StateRegistry& state() override { return state_; }
  const std::vector<std::string>& arguments() const override { return arguments_; }
  Result<void> create_window(WindowSpec description) override;
  bool has_window(const std::string& label) const override;
  Result<void> close_window(const std::string& label) override;
  Result<void> present_window(const std::string& label, std::function<void()> presented) override;
  Result<void> reload_window(const std::string& label) override;
  Result<void> set_window_title(const std::string& label, std::string title) override;
  DialogAnswer show_dialog(const MessageDialog& dialog) override;
  Result<void> request_exit(int code) override;
  Result<void> request_restart() override;
  Result<void> request_restart_as(std::string program) override;
  void cleanup_before_exit() override;

  // UI thread only, from here on.
  const WebRuntime& runtime() const { return runtime_; }
  Result<void> create_window_now(const WindowSpec& description);
  Result<void> post(std::function<void()> task) { return queue_->post(std::move(task)); }
  LoopOutcome run_loop(RunEventCallback on_run_event);
  void deliver(const RunEvent& event);
  // Told of every finished top-level navigation: the window's label and whether it loaded.
  void observe_page_loads(std::function<void(const std::string&, bool)> observer) { page_loaded_ = std::move(observer); }
  void end_loop(int code, bool restart, ExitCause cause, std::string restart_program = {});

  // From the windows' procedure.
  void window_destroyed(HostWindow* window);
  void window_resized(HostWindow* window);

 private:
  Result<std::uint64_t> reserve_label(const std::string& label);
  void release_label(const std::string& label, std::uint64_t id);
  void open_window(const WindowSpec& description, std::uint64_t id);
  HostWindow* live_window(const std::string& label, std::uint64_t id);
  using WindowAction = void (WebView2Backend::*)(const std::string& label, std::uint64_t id);
  Result<void> post_to_window(const std::string& label, WindowAction action, std::function<void()> then = {});
  void destroy_window(const std::string& label, std::uint64_t id);
  void raise_window(const std::string& label, std::uint64_t id);
  void reload(const std::string& label, std::uint64_t id);
  void destroy_all_windows();

  // The environment, made once (again after its browser process ended); `then` runs when it is there.
  void with_environment(std::function<void()> then);
  void environment_created(HRESULT result, abi::ICoreWebView2Environment* environment);
  void attach_web_view(const std::string& label, std::uint64_t id);
  void controller_created(const std::string& label, std::uint64_t id, HRESULT result,
                          abi::ICoreWebView2Controller* controller);
  void configure_view(HostWindow& window);
  void process_failed(const std::string& label, std::uint64_t id, abi::ProcessFailedKind kind);

  config::ShellConfiguration configuration_;
  std::vector<std::string> arguments_;
  std::vector<std::unique_ptr<Facility>> facilities_;
  StateRegistry state_;
  WebRuntime runtime_;
  std::shared_ptr<UiThreadQueue> queue_;
  bool developer_tools_ = false;

  mutable std::mutex labels_mutex_;
  std::map<std::string, std::uint64_t> labels_;
  std::uint64_t next_window_id_ = 0;

  // UI thread only.
  std::map<std::string, std::unique_ptr<HostWindow>> windows_;
  ComRef<abi::ICoreWebView2Environment> environment_;
  bool environment_pending_ = false;
  std::vector<std::function<void()>> waiting_for_environment_;
  HICON icon_ = nullptr;
  std::function<void(const std::string&, bool)> page_loaded_;
  RunEventCallback on_run_event_;
  LoopOutcome outcome_;
  bool ending_ = false;
  bool cleaning_up_ = false;
};

}  // namespace zelmo::framework::webview2
