#pragma once
// Keeps the screen on and the machine awake for as long as it lives.

namespace zelmo::framework::webview2 {

// Tells the system that the display and the system are needed (SetThreadExecutionState),
// so neither the screen saver nor power saving blanks a till's screen; the request is given
// back when this ends. The request belongs to the calling thread: made and ended on the UI
// thread.
class ScreenKeptOn {
 public:
  ScreenKeptOn();
  ~ScreenKeptOn();
  ScreenKeptOn(const ScreenKeptOn&) = delete;
  ScreenKeptOn& operator=(const ScreenKeptOn&) = delete;
};

}  // namespace zelmo::framework::webview2
