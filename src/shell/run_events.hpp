#pragma once
// The run-event callback: at the event loop's exit event, stops the local service and
// stops answering later starts; hands the end of a window's web content to the recovery.

#include "framework/app_handle.hpp"
#include "framework/run_event.hpp"

namespace zelmo::shell {

void on_run_event(framework::AppHandle app, const framework::RunEvent& event);

}  // namespace zelmo::shell
