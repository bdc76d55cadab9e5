#pragma once
// Events the window event loop hands to the run-event callback.

#include <string>

namespace zelmo::framework {

enum class RunEventKind {
  Ready,          // the loop started; configured windows exist, the setup step ran
  ExitRequested,  // an exit was asked for (last window closed or an explicit request)
  WindowClosed,   // `label` names the window
  WebContentEnded,  // the web process behind window `label` ended (crash, memory limit)
  Exit,           // the loop has ended; delivered once, last
};

struct RunEvent {
  RunEventKind kind;
  std::string label;  // for WindowClosed and WebContentEnded
  int exit_code = 0;  // for ExitRequested and Exit
};

}  // namespace zelmo::framework
