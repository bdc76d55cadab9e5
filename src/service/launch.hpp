#pragma once
// Starting the local service and handing it over to the rest of the shell.

#include "framework/app_handle.hpp"
#include "platform/error.hpp"
#include "service/data_locations.hpp"
#include "service/relay.hpp"
#include "service/secrets.hpp"
#include "service/service_state.hpp"

#include <filesystem>
#include <functional>
#include <memory>

namespace zelmo::service {

// What the startup thread runs (the shell's startup orchestration); the service library
// can't name it, so the setup step passes it in.
using StartupBody =
    std::function<void(framework::AppHandle, std::shared_ptr<RecentOutput>, std::shared_ptr<ServiceExited>)>;

// Starts the service found next to the shell's executable, registers ServiceProcessSlot,
// starts the relay, then starts a thread running `startup` and returns without waiting.
Result<void> launch_service(framework::AppHandle app, const DataLocations& locations, const Secretos& secrets,
                            StartupBody startup);

// The same with the service executable given, and where the relay writes.
Result<void> launch_service_executable(framework::AppHandle app, const std::filesystem::path& executable,
                                       const DataLocations& locations, const Secretos& secrets, StartupBody startup,
                                       RelayOutput output = RelayOutput::console());

// At the framework's exit event: takes the service out of its slot, kills it and closes
// its standard input, without waiting. Nothing happens when it was never launched or has
// already been stopped.
void stop_service(framework::AppHandle app);

}  // namespace zelmo::service
