#pragma once
// Keeps the application usable once the main window is open: a service that ends is started
// again and the main window reloaded; main window content whose web process ended is
// reloaded. When either keeps failing, an error dialog and exit code 1.

#include "framework/app_handle.hpp"
#include "service/service_state.hpp"
#include "shell/recovery/recovery_policy.hpp"
#include "shell/service_address.hpp"

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

namespace zelmo::shell {

inline constexpr std::string_view RECOVERY_DIALOG_TITLE = "Zelmo POS";

// The clock the budgets read and the restart waits run on; tests pass one of their own.
class RecoveryClock {
 public:
  virtual ~RecoveryClock() = default;
  virtual RecoveryTime now() = 0;
  // Waits `delay` on `changed` (`lock` held on entry and on return), sooner when `stop()`
  // becomes true. Returns whether the whole delay passed without `stop()`.
  virtual bool wait(std::unique_lock<std::mutex>& lock, std::condition_variable& changed, RecoveryDuration delay,
                    const std::function<bool()>& stop) = 0;
};

struct RecoveryOptions {
  // Owned: the recovery's thread reads it long after the caller has gone.
  std::string probe_address{SERVICE_ADDRESS};
  std::chrono::milliseconds ready_wait = std::chrono::seconds{STARTUP_WAIT_SECONDS};
  std::shared_ptr<RecoveryClock> clock;  // null: the steady clock
};

// Starts watching (once per run of the application; later calls do nothing). The recovery
// is registered as application state and its thread ends when the service is stopped, when
// it gives up, or when the state goes away.
void start_recovery(const framework::AppHandle& app, std::shared_ptr<service::RecentOutput> recent_output,
                    RecoveryOptions options = {});

// The run-event callback's share: the web process behind window `label` ended.
void web_content_ended(const framework::AppHandle& app, const std::string& label);

class Recovery {
 public:
  Recovery(std::shared_ptr<service::RecentOutput> recent_output, RecoveryOptions options);
  Recovery(const Recovery&) = delete;
  Recovery& operator=(const Recovery&) = delete;
  ~Recovery();  // stops the thread and joins it

  void start(framework::AppHandle app);
  void web_content_ended();

 private:
  struct Inbox {
    std::mutex mutex;
    std::condition_variable changed;
    int service_ends = 0;
    int web_content_ends = 0;
    bool stopped = false;
  };

  void run(framework::AppHandle app);
  bool recover_service(const framework::AppHandle& app);
  bool recover_web_content(const framework::AppHandle& app);
  void give_up(const framework::AppHandle& app, const std::string& message);
  bool stopped();

  std::shared_ptr<service::RecentOutput> recent_output_;
  RecoveryOptions options_;
  std::shared_ptr<Inbox> inbox_ = std::make_shared<Inbox>();
  ServiceRestartBudget service_budget_;
  WebContentBudget web_budget_;
  std::thread thread_;
};

}  // namespace zelmo::shell
