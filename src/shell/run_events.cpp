/*
 * Routes the event loop's run events to shutdown steps or to the recovery.
 */
#include "shell/run_events.hpp"

#include "service/launch.hpp"
#include "shell/run_record.hpp"
#include "shell/single_instance.hpp"
#include "shell/recovery/recovery.hpp"
#include "update/per_user/start_guard.hpp"
#include "update/schedule/background_updates.hpp"

namespace zelmo::shell {

void on_run_event(framework::AppHandle app, const framework::RunEvent& event) {
  if (event.kind == framework::RunEventKind::Exit) {
    // The cause is noted first, so the end line and the run record keep why the loop ended, even
    // though the shutdown steps below come after it.
    note_loop_end(event.cause);
    update::note_interrupted_start();
    update::stop_background_updates(app);
    service::stop_service(app);
    stop_answering_later_starts(app);
  } else if (event.kind == framework::RunEventKind::WebContentEnded) {
    // Forwards every window's end; the recovery acts only on the main window.
    web_content_ended(app, event.label);
  }
}

}  // namespace zelmo::shell
