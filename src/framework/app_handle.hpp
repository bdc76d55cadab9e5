#pragma once
// The application handle: a cheap, copyable, thread-safe reference to the running
// application. The shell's logic uses only this; the GTK back end and the unit tests'
// fake implement AppBackend.

#include "config/shell_configuration.hpp"
#include "framework/message_dialog.hpp"
#include "framework/state_registry.hpp"
#include "framework/window_description.hpp"
#include "platform/error.hpp"

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace zelmo::framework {

class AppBackend {
 public:
  virtual ~AppBackend() = default;

  virtual const config::ShellConfiguration& configuration() const = 0;
  virtual StateRegistry& state() = 0;
  // The process's command-line arguments, program name first.
  virtual const std::vector<std::string>& arguments() const = 0;

  // Queues the creation of a window on the main thread. Fails at once when the label is
  // taken (by an existing window or an earlier request) or the loop can't take requests.
  virtual Result<void> create_window(WindowSpec description) = 0;
  // Whether a window with this label exists or has been requested and not closed.
  virtual bool has_window(const std::string& label) const = 0;
  // Queues the close of a window; fails when no such window exists.
  virtual Result<void> close_window(const std::string& label) = 0;
  // Queues bringing a window to the front with the input focus (restored if minimized);
  // fails when no such window exists or has been requested. `presented`, if any, runs on
  // the main thread right after that step (also when the window was closed meanwhile), so
  // a caller can tell a main thread that is alive from one that is stuck.
  virtual Result<void> present_window(const std::string& label, std::function<void()> presented) = 0;
  // Queues a reload of the window's current page (a new web process if its own ended);
  // fails when no such window exists.
  virtual Result<void> reload_window(const std::string& label) = 0;
  // Queues a new title for a window; fails when no such window exists (or the back end has
  // no titles to change).
  virtual Result<void> set_window_title(const std::string& label, std::string title) {
    (void)title;
    return fail("no window with the label `" + label + "` can be retitled");
  }

  // Shows a dialog on the main thread and blocks the calling (non-main) thread until it
  // is dismissed. Once the event loop has ended it never returns: the process is ending.
  virtual DialogAnswer show_dialog(const MessageDialog& dialog) = 0;

  // Ends the event loop with `code`; the exit event follows. Fails when the loop is gone.
  virtual Result<void> request_exit(int code) = 0;
  // Ends the event loop, then starts the executable again with the same arguments.
  virtual Result<void> request_restart() = 0;
  // The same, but starts `program` instead of this executable (a newly installed version).
  virtual Result<void> request_restart_as(std::string program) = 0;
  // The framework's clean-up before the process ends without the exit event.
  virtual void cleanup_before_exit() = 0;
};

class AppHandle {
 public:
  explicit AppHandle(std::shared_ptr<AppBackend> backend) : backend_(std::move(backend)) {}

  const config::ShellConfiguration& configuration() const { return backend_->configuration(); }
  StateRegistry& state() const { return backend_->state(); }
  const std::vector<std::string>& arguments() const { return backend_->arguments(); }

  Result<void> create_window(WindowSpec description) const { return backend_->create_window(std::move(description)); }
  bool has_window(const std::string& label) const { return backend_->has_window(label); }
  Result<void> close_window(const std::string& label) const { return backend_->close_window(label); }
  Result<void> present_window(const std::string& label, std::function<void()> presented = {}) const {
    return backend_->present_window(label, std::move(presented));
  }
  Result<void> reload_window(const std::string& label) const { return backend_->reload_window(label); }
  Result<void> set_window_title(const std::string& label, std::string title) const {
    return backend_->set_window_title(label, std::move(title));
  }
  DialogAnswer show_dialog(const MessageDialog& dialog) const { return backend_->show_dialog(dialog); }
  Result<void> request_exit(int code) const { return backend_->request_exit(code); }
  Result<void> request_restart() const { return backend_->request_restart(); }
  Result<void> request_restart_as(std::string program) const { return backend_->request_restart_as(std::move(program)); }
  void cleanup_before_exit() const { backend_->cleanup_before_exit(); }

 private:
  std::shared_ptr<AppBackend> backend_;
};

}  // namespace zelmo::framework
