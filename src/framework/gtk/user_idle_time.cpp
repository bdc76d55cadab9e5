// The idle time of the X display, from its screen saver extension, over a connection of its
// own (Xlib connections are not shared between threads here; GTK keeps its own).
#include "framework/user_idle_time.hpp"

#include <X11/Xlib.h>
#include <X11/extensions/scrnsaver.h>

#include <memory>

namespace zelmo::framework {
namespace {

struct DisplayClose {
  void operator()(Display* display) const { XCloseDisplay(display); }
};
struct XFreeDeleter {
  void operator()(void* data) const { XFree(data); }
};

}  // namespace

std::optional<std::chrono::milliseconds> user_idle_time() {
  // The display named by DISPLAY, the one GTK opened at start.
  const std::unique_ptr<Display, DisplayClose> display(XOpenDisplay(nullptr));
  if (!display) return std::nullopt;
  int event_base = 0;
  int error_base = 0;
  if (!XScreenSaverQueryExtension(display.get(), &event_base, &error_base)) return std::nullopt;
  const std::unique_ptr<XScreenSaverInfo, XFreeDeleter> info(XScreenSaverAllocInfo());
  if (!info) return std::nullopt;
  if (!XScreenSaverQueryInfo(display.get(), DefaultRootWindow(display.get()), info.get())) return std::nullopt;
  return std::chrono::milliseconds(info->idle);
}

}  // namespace zelmo::framework
