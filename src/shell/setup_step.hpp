#pragma once
// The application's setup step: data locations, secrets, service launch, then the startup
// thread. Runs once on the main thread right after the configured windows exist.

#include "framework/app_handle.hpp"
#include "platform/error.hpp"

namespace zelmo::shell {

Result<void> run_setup_step(framework::AppHandle app);

}  // namespace zelmo::shell
