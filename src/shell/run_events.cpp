#include "shell/run_events.hpp"

#include "service/launch.hpp"
#include "shell/single_instance.hpp"

namespace zelmo::shell {

void on_run_event(framework::AppHandle app, const framework::RunEvent& event) {
  if (event.kind != framework::RunEventKind::Exit) return;
  service::stop_service(app);
  stop_answering_later_starts(app);
}

}  // namespace zelmo::shell
