#pragma once
// An in-memory application for unit tests of the shell's logic: records every request,
// answers dialogs from a script, and never touches GTK.

#include "framework/app_handle.hpp"

#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace zelmo::testing {

class FakeApp final : public framework::AppBackend {
 public:
  // What the fake saw, in order: "create:main", "close:splash", "present:main", "reload:main",
  // "dialog:<title>", "exit:1", "restart", "cleanup".
  struct Record {
    std::vector<std::string> calls;
    std::vector<framework::WindowSpec> created;
    std::vector<framework::MessageDialog> dialogs;
  };

  explicit FakeApp(config::ShellConfiguration configuration = config::make_shell_configuration(),
                   std::vector<std::string> arguments = {"/opt/zelmo/zelmo-pos"});

  // Windows that exist before the test starts (e.g. "splash").
  void add_existing_window(const std::string& label);
  // Answers for the next dialogs, in order; Rejected when the script runs out.
  void script_dialog_answers(std::vector<framework::DialogAnswer> answers);
  // Makes create_window / request_exit fail with this message.
  void fail_window_creation(std::string message);
  void fail_exit_requests(std::string message);
  // The fake's main thread is stuck: presents are taken but not done (no record, no
  // report) until release_main_thread does them, in order.
  void hold_main_thread();
  void release_main_thread();
  std::size_t held_presents() const;

  Record record() const;

  const config::ShellConfiguration& configuration() const override { return configuration_; }
  framework::StateRegistry& state() override { return state_; }
  const std::vector<std::string>& arguments() const override { return arguments_; }
  Result<void> create_window(framework::WindowSpec description) override;
  bool has_window(const std::string& label) const override;
  Result<void> close_window(const std::string& label) override;
  // Presents at once, on the calling thread, unless the main thread is held.
  Result<void> present_window(const std::string& label, std::function<void()> presented) override;
  Result<void> reload_window(const std::string& label) override;
  framework::DialogAnswer show_dialog(const framework::MessageDialog& dialog) override;
  Result<void> request_exit(int code) override;
  Result<void> request_restart() override;
  Result<void> request_restart_as(std::string program) override;
  void cleanup_before_exit() override;

 private:
  config::ShellConfiguration configuration_;
  std::vector<std::string> arguments_;
  framework::StateRegistry state_;
  mutable std::mutex mutex_;
  std::set<std::string> windows_;
  std::deque<framework::DialogAnswer> answers_;
  std::optional<std::string> window_failure_;
  std::optional<std::string> exit_failure_;
  bool main_thread_held_ = false;
  std::vector<std::function<void()>> held_presents_;
  Record record_;
};

}  // namespace zelmo::testing
