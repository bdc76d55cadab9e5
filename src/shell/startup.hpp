#pragma once
// The startup thread's body: wait for the service, open the main window, then the update flow.

#include "framework/app_handle.hpp"
#include "service/service_state.hpp"

#include <memory>

namespace zelmo::shell {

void run_startup(framework::AppHandle app, std::shared_ptr<service::RecentOutput> recent_output,
                 std::shared_ptr<service::ServiceExited> service_exited);

}  // namespace zelmo::shell
