#pragma once
// While the main window is open: the update check again every few hours. An update found is
// kept waiting (a note in the main window's title says so; the question comes at the next
// start) or, with the policy's install window, installed without asking inside that window
// once nobody has touched the till for a while.

#include "framework/app_handle.hpp"
#include "policy/administrator_policy.hpp"
#include "update/update_flow.hpp"

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

namespace zelmo::update {

// What the background checks are made of: the flow's own steps, and the till's surroundings.
// The defaults are the real ones; tests put their own in.
struct BackgroundSteps {
  UpdateFlowSteps flow = default_update_flow_steps();
  // How long nobody has touched keyboard, pointer or screen; none when that can't be told.
  std::function<std::optional<std::chrono::milliseconds>()> idle_time;
  // Minutes since local midnight now.
  std::function<Result<std::chrono::minutes>()> minute_of_day;
  // A number from 0 to 1 picking each wait's jitter.
  std::function<double()> unit_random;
};

BackgroundSteps default_background_steps();

struct BackgroundSchedule {
  std::string window_label;  // the main window, whose title carries the note
  std::string window_title;  // its title without the note
  std::chrono::seconds check_interval{std::chrono::hours(6)};
  std::optional<policy::InstallWindow> install_window;
  std::chrono::seconds idle_needed{300};
};

// The main window's title while version `version` waits to be installed.
std::string waiting_update_title(std::string_view title, std::string_view version);

// Whether a waiting update is installed now: inside the window, with the till left alone
// for at least `idle_needed` (an unknown idle time means someone may be there).
bool install_is_due(const std::optional<policy::InstallWindow>& window, const Result<std::chrono::minutes>& minute_of_day,
                    const std::optional<std::chrono::milliseconds>& idle_time, std::chrono::seconds idle_needed);

// Starts the checks (once per run of the application; later calls do nothing). They are
// registered as application state; their thread ends at stop_background_updates, after an
// installation, or when the state goes away.
void start_background_updates(const framework::AppHandle& app, BackgroundSchedule schedule,
                              BackgroundSteps steps = default_background_steps());

// The application is ending: the checks stop (a check or download under way is not waited for).
void stop_background_updates(const framework::AppHandle& app);

class BackgroundUpdates {
 public:
  BackgroundUpdates(BackgroundSchedule schedule, BackgroundSteps steps);
  BackgroundUpdates(const BackgroundUpdates&) = delete;
  BackgroundUpdates& operator=(const BackgroundUpdates&) = delete;
  ~BackgroundUpdates();  // stops the thread and joins it

  void start(framework::AppHandle app);
  void stop();

 private:
  struct Inbox {
    std::mutex mutex;
    std::condition_variable changed;
    bool stopped = false;
  };
  using Clock = std::chrono::steady_clock;

  void run(const framework::AppHandle& app);
  // Waits until `moment`; false when stopped first.
  bool wait_until(Clock::time_point moment);
  void check(const framework::AppHandle& app, const UpdateChecker& checker);
  // True when the application is on its way to the new version.
  bool install_waiting(const framework::AppHandle& app);
  void note_waiting(const framework::AppHandle& app);
  void forget_waiting(const framework::AppHandle& app);
  std::chrono::milliseconds next_check_delay();

  BackgroundSchedule schedule_;
  BackgroundSteps steps_;
  std::optional<UpdateOffer> waiting_;  // the background thread's own
  std::shared_ptr<Inbox> inbox_ = std::make_shared<Inbox>();
  std::thread thread_;
};

}  // namespace zelmo::update
