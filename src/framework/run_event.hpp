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

// Why the loop ends, for the lines and records that say how a run ended.
struct ExitCause {
  enum class Kind {
    Requested,         // request_exit
    LastWindowClosed,  // the last window was closed (by the person at the till)
    Signal,            // the end of the session or the administrator (SIGTERM, SIGHUP, SIGINT)
    Restart,           // request_restart or request_restart_as
  };
  Kind kind = Kind::Requested;
  int signal_number = 0;  // for Signal
};

struct RunEvent {
  RunEventKind kind;
  std::string label;  // for WindowClosed and WebContentEnded
  int exit_code = 0;  // for ExitRequested and Exit
  ExitCause cause{};  // for ExitRequested and Exit
};

}  // namespace zelmo::framework
