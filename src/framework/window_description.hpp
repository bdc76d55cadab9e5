#pragma once
// Description of a window to create at run time.

#include "config/shell_configuration.hpp"

#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace zelmo::framework {

struct BuiltinPage {
  std::string path;  // built-in content path, e.g. "index.html"
};
struct ExternalUrl {
  std::string url;  // an absolute, already validated URL
};
using WindowContent = std::variant<BuiltinPage, ExternalUrl>;

// Printing a page the moment it asks (window.print()), with no dialog: a till's receipts.
struct SilentPrinting {
  std::optional<std::string> printer;  // none: the system's default printer
  struct Paper {
    double width_mm = 0;
    double height_mm = 0;
  };
  std::optional<Paper> paper;        // none: the printer's own
  std::optional<double> margins_mm;  // all four sides; none: the printer's own
};

struct WindowSpec {
  std::string label;
  WindowContent content;
  std::string title;
  config::LogicalSize inner_size{800, 600};
  std::optional<config::LogicalSize> min_inner_size;
  std::optional<config::LogicalSize> max_inner_size;
  bool centered = false;
  bool resizable = true;
  bool decorations = true;
  bool maximized = false;
  bool visible = true;
  bool focus = true;
  bool zoom_hotkeys = false;
  // Locked down for a till: the page stays on its content's origin (history included), and
  // WebKit's menu, inspector, zoom, downloads, dropped files and permission prompts are gone.
  bool locked_down = true;
  // Page permissions granted by name ("camera", "microphone", "location", "notifications",
  // "pointer_lock"); a locked-down window denies every other.
  std::vector<std::string> allowed_permissions;
  // Kiosk mode: full screen without decorations, closed only by the application itself (the
  // window manager's close and alt+F4 are refused), the screen kept on while it is open.
  bool kiosk = false;
  bool hide_pointer = false;  // no pointer over the window's pages (touch screens)
  // None: window.print() shows the system's print dialog.
  std::optional<SilentPrinting> silent_printing;

  // The same window as the configuration declares it.
  static WindowSpec from_config(const config::WindowConfig& window);
};

}  // namespace zelmo::framework
