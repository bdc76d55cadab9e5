#pragma once
// The startup thread's body: wait for the service, open the main window, then the update flow.

#include "framework/app_handle.hpp"
#include "service/service_state.hpp"
#include "shell/service_address.hpp"

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace zelmo::shell {

inline constexpr std::string_view MAIN_WINDOW_LABEL = "main";
inline constexpr std::string_view FATAL_DIALOG_TITLE = "Zelmo POS no pudo iniciar";

// What the startup waits on, and what it runs once the main window is requested. The
// defaults are the product's; tests point the wait at their own listener, shorten it and
// replace the update flow.
struct StartupOptions {
  std::string_view probe_address = SERVICE_ADDRESS;
  std::chrono::milliseconds wait = std::chrono::seconds{STARTUP_WAIT_SECONDS};
  std::function<void(framework::AppHandle)> after_main_window;  // empty: the update flow
};

void run_startup(framework::AppHandle app, std::shared_ptr<service::RecentOutput> recent_output,
                 std::shared_ptr<service::ServiceExited> service_exited);
void run_startup(framework::AppHandle app, std::shared_ptr<service::RecentOutput> recent_output,
                 std::shared_ptr<service::ServiceExited> service_exited, const StartupOptions& options);

// The service's recent lines joined by "\n", no line feed at the end; "" when there are none.
std::string recent_output_text(const service::RecentOutput& recent_output);

// Requests the main window on the service's root page, then the close of the splash window.
// On failure the fatal dialog has been shown and the exit requested. `service_address` is
// SERVICE_ADDRESS except in tests.
bool open_main_window(const framework::AppHandle& app, std::string_view service_address = SERVICE_ADDRESS);

// Shows the fatal dialog, waits until it is dismissed, then ends the application with
// exit code 1 through the event loop (so the service is stopped), or directly when the
// loop is already gone.
// Who a failed start is put down to: a newly installed version on probation that failed by
// itself is rolled back; one that only met its surroundings (another program on the port)
// stays on probation for its next start.
enum class StartupBlame { Version, Surroundings };

void fail_startup(const framework::AppHandle& app, const std::string& message,
                  StartupBlame blame = StartupBlame::Version);

}  // namespace zelmo::shell
