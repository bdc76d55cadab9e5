#include "fake_app.hpp"

namespace zelmo::testing {

FakeApp::FakeApp(config::ShellConfiguration configuration, std::vector<std::string> arguments)
    : configuration_(std::move(configuration)), arguments_(std::move(arguments)) {}

void FakeApp::add_existing_window(const std::string& label) {
  std::scoped_lock lock(mutex_);
  windows_.insert(label);
}

void FakeApp::script_dialog_answers(std::vector<framework::DialogAnswer> answers) {
  std::scoped_lock lock(mutex_);
  answers_.assign(answers.begin(), answers.end());
}

void FakeApp::fail_window_creation(std::string message) {
  std::scoped_lock lock(mutex_);
  window_failure_ = std::move(message);
}

void FakeApp::fail_exit_requests(std::string message) {
  std::scoped_lock lock(mutex_);
  exit_failure_ = std::move(message);
}

// Returns a copy taken under the lock, so later calls never change a record the test already
// holds.
FakeApp::Record FakeApp::record() const {
  std::scoped_lock lock(mutex_);
  return record_;
}

Result<void> FakeApp::create_window(framework::WindowSpec description) {
  std::scoped_lock lock(mutex_);
  // A scripted failure is checked first. The call then fails even for a new label, and neither
  // `windows_` nor the record changes.
  if (window_failure_) return fail(*window_failure_);
  // Inserting first means a duplicate label fails without being recorded or stored again.
  if (!windows_.insert(description.label).second) return fail("a window with the label `" + description.label + "` already exists");
  record_.calls.push_back("create:" + description.label);
  record_.created.push_back(std::move(description));
  return {};
}

bool FakeApp::has_window(const std::string& label) const {
  std::scoped_lock lock(mutex_);
  return windows_.contains(label);
}

Result<void> FakeApp::close_window(const std::string& label) {
  std::scoped_lock lock(mutex_);
  // `erase` returns 0 when the label was absent. That refusal is not recorded.
  if (windows_.erase(label) == 0) return fail("no window with the label `" + label + "`");
  record_.calls.push_back("close:" + label);
  return {};
}

void FakeApp::hold_main_thread() {
  std::scoped_lock lock(mutex_);
  main_thread_held_ = true;
}

void FakeApp::release_main_thread() {
  std::vector<std::function<void()>> held;
  {
    std::scoped_lock lock(mutex_);
    main_thread_held_ = false;
    // The held presents are swapped out under the lock and run after it is released, because each
    // one locks `mutex_` again and `std::mutex` is not recursive. Presents requested while these
    // run are no longer held, since the flag is already cleared.
    held.swap(held_presents_);
  }
  for (const auto& present : held) present();
}

std::size_t FakeApp::held_presents() const {
  std::scoped_lock lock(mutex_);
  return held_presents_.size();
}

Result<void> FakeApp::present_window(const std::string& label, std::function<void()> presented) {
  // The lambda takes the lock itself, so it can run either at once or later from
  // `release_main_thread`. The label is checked when presenting is requested, not when a held
  // present finally runs.
  auto present = [this, label, presented = std::move(presented)] {
    {
      std::scoped_lock lock(mutex_);
      record_.calls.push_back("present:" + label);
    }
    if (presented) presented();
  };
  {
    std::scoped_lock lock(mutex_);
    if (!windows_.contains(label)) return fail("no window with the label `" + label + "`");
    if (main_thread_held_) {
      held_presents_.push_back(std::move(present));
      return {};
    }
  }
  // Runs outside the lock, so the `presented` callback may call back into the fake without
  // deadlocking.
  present();
  return {};
}

Result<void> FakeApp::reload_window(const std::string& label) {
  std::scoped_lock lock(mutex_);
  if (!windows_.contains(label)) return fail("no window with the label `" + label + "`");
  record_.calls.push_back("reload:" + label);
  return {};
}

framework::DialogAnswer FakeApp::show_dialog(const framework::MessageDialog& dialog) {
  std::scoped_lock lock(mutex_);
  record_.calls.push_back("dialog:" + dialog.title);
  record_.dialogs.push_back(dialog);
  // Each dialog is recorded even when the script is empty, and then it is answered with
  // `Rejected`.
  if (answers_.empty()) return framework::DialogAnswer::Rejected;
  const auto answer = answers_.front();
  answers_.pop_front();
  return answer;
}

Result<void> FakeApp::request_exit(int code) {
  std::scoped_lock lock(mutex_);
  // A scripted exit failure returns before recording, so a refused exit never appears in the
  // calls.
  if (exit_failure_) return fail(*exit_failure_);
  record_.calls.push_back("exit:" + std::to_string(code));
  return {};
}

Result<void> FakeApp::request_restart() {
  std::scoped_lock lock(mutex_);
  record_.calls.push_back("restart");
  return {};
}

Result<void> FakeApp::request_restart_as(std::string program) {
  std::scoped_lock lock(mutex_);
  record_.calls.push_back("restart as " + program);
  return {};
}

void FakeApp::cleanup_before_exit() {
  std::scoped_lock lock(mutex_);
  record_.calls.push_back("cleanup");
}

}  // namespace zelmo::testing
