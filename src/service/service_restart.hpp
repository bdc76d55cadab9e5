#pragma once
// Starting the service again after it ended, with the environment and secrets it was first
// started with, and learning when its runs end.

#include "framework/app_handle.hpp"
#include "platform/child_process.hpp"
#include "platform/error.hpp"
#include "service/service_process.hpp"
#include "service/service_runs.hpp"
#include "service/service_state.hpp"

#include <memory>
#include <optional>

namespace zelmo::service {

// Hands a freshly spawned service to the slot (caller holds its lock): readers, waiter and
// relay start, and the run's end will be told through `slot.runs`. Returns the run's
// ServiceExited.
std::shared_ptr<ServiceExited> start_service_run(ServiceProcessSlot& slot, platform::SpawnedChild spawned);

// Starts the service again after its run ended. No value when stop_service has run (the
// application is closing): then nothing is started. An error when it can't be started.
Result<std::optional<std::shared_ptr<ServiceExited>>> restart_service(const framework::AppHandle& app);

// Tells `observer` of every end of a run and of the stop (ServiceRuns::observe). False when
// no service was ever launched.
bool observe_service(const framework::AppHandle& app, ServiceRuns::Observer observer);

// Kills the current run (one that never became ready); its end is told as any other.
void end_service_run(const framework::AppHandle& app);

}  // namespace zelmo::service
