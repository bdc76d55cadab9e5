#include "shell/run_events.hpp"

namespace zelmo::shell {

void on_run_event(framework::AppHandle /*app*/, const framework::RunEvent& /*event*/) {}

}  // namespace zelmo::shell
