#pragma once
// Keeps the screen from blanking (screen saver, power saving) for as long as it lives.

#include <cstdint>
#include <memory>

typedef struct _GdkDisplay GdkDisplay;

namespace zelmo::framework::gtk {

// Asks the session's screen saver service (org.freedesktop.ScreenSaver) to hold off, where
// the session has one, and suspends the X server's own screen saver and power saving, where
// the display is X11. Both end with this object. Main thread.
class ScreenKeptOn {
 public:
  explicit ScreenKeptOn(GdkDisplay* display);
  ~ScreenKeptOn();
  ScreenKeptOn(const ScreenKeptOn&) = delete;
  ScreenKeptOn& operator=(const ScreenKeptOn&) = delete;

  // What the session's service answered, shared with its pending answer (which may come
  // after this object is gone and must then give the inhibition back at once).
  struct SessionInhibition;

 private:
  GdkDisplay* display_;
  bool x11_suspended_ = false;
  std::shared_ptr<SessionInhibition> session_;
};

}  // namespace zelmo::framework::gtk
