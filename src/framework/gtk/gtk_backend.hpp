#pragma once
// The application on GTK: the window registry, the request queue to the main thread,
// dialogs, and the end of the event loop.

#include "framework/app_builder.hpp"
#include "framework/app_handle.hpp"
#include "framework/gtk/main_thread_queue.hpp"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

typedef struct _GMainLoop GMainLoop;
typedef struct _GtkWidget GtkWidget;
typedef struct _GdkPixbuf GdkPixbuf;
typedef struct _WebKitWebContext WebKitWebContext;
typedef struct _WebKitWebView WebKitWebView;

namespace zelmo::framework::gtk {

// How the event loop ended.
struct LoopOutcome {
  int exit_code = 0;
  bool restart = false;
  std::string restart_program;  // empty: this executable
  ExitCause cause{};
};

class GtkBackend final : public AppBackend, public std::enable_shared_from_this<GtkBackend> {
 public:
  // Main thread, after gtk_init.
  GtkBackend(config::ShellConfiguration configuration, std::vector<std::string> arguments,
             std::vector<std::unique_ptr<Facility>> facilities);
  ~GtkBackend() override;
  GtkBackend(const GtkBackend&) = delete;
  GtkBackend& operator=(const GtkBackend&) = delete;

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

  // Main thread only, from here on.

  // Creates a window right now (the configured windows at the ready event).
  Result<void> create_window_now(const WindowSpec& description);
  // Starts a web view and its web process ahead of need; the next window created at run
  // time adopts it, so only its page load remains when it is asked for.
  void prepare_spare_web_view();
  // Queues `task` to run once the loop runs, ahead of any request made later.
  Result<void> post(std::function<void()> task) { return queue_->post(std::move(task)); }
  // Runs the loop until the last window closes or an exit or restart is requested.
  LoopOutcome run_loop(RunEventCallback on_run_event);
  // Hands `event` to the run-event callback.
  void deliver(const RunEvent& event);

 private:
  Result<std::uint64_t> reserve_label(const std::string& label);
  void release_label(const std::string& label, std::uint64_t id);
  void open_window(const WindowSpec& description, std::uint64_t id);
  void destroy_window(const std::string& label, std::uint64_t id);
  void raise_window(const std::string& label, std::uint64_t id);
  void window_destroyed(const std::string& label, std::uint64_t id);
  void web_content_ended(const std::string& label, std::uint64_t id);
  void reload(const std::string& label, std::uint64_t id);
  void retitle(const std::string& label, std::uint64_t id, const std::string& title);
  void drop_spare_web_view();
  // Queues `action` on the main thread for the window with this label, if there is one.
  using WindowAction = void (GtkBackend::*)(const std::string& label, std::uint64_t id);
  Result<void> post_to_window(const std::string& label, WindowAction action, std::function<void()> then = {});
  void end_loop(int code, bool restart, ExitCause cause, std::string restart_program = {});
  void destroy_all_windows();
  WebKitWebContext* web_context();

  config::ShellConfiguration configuration_;
  std::vector<std::string> arguments_;
  std::vector<std::unique_ptr<Facility>> facilities_;
  StateRegistry state_;
  std::shared_ptr<MainThreadQueue> queue_;
  bool report_load_finished_ = false;
  bool developer_tools_ = false;

  // Labels of windows that exist or have been requested, each with the id of its request.
  mutable std::mutex labels_mutex_;
  std::map<std::string, std::uint64_t> labels_;
  std::uint64_t next_window_id_ = 0;

  // Main thread only.
  struct LiveWindow {
    GtkWidget* widget;
    WebKitWebView* view;
    std::uint64_t id;
  };
  std::map<std::string, LiveWindow> windows_;
  GMainLoop* loop_ = nullptr;
  GdkPixbuf* icon_ = nullptr;
  WebKitWebContext* web_context_ = nullptr;
  WebKitWebView* spare_view_ = nullptr;  // owned (one reference) until a window adopts it
  RunEventCallback on_run_event_;
  LoopOutcome outcome_;
  bool ending_ = false;
  bool cleaning_up_ = false;
};

}  // namespace zelmo::framework::gtk
