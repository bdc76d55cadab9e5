#pragma once
// Description of a window to create at run time.

#include "config/shell_configuration.hpp"

#include <optional>
#include <string>
#include <variant>

namespace zelmo::framework {

struct BuiltinPage {
  std::string path;  // built-in content path, e.g. "index.html"
};
struct ExternalUrl {
  std::string url;  // an absolute, already validated URL
};
using WindowContent = std::variant<BuiltinPage, ExternalUrl>;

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

  // The same window as the configuration declares it.
  static WindowSpec from_config(const config::WindowConfig& window);
};

}  // namespace zelmo::framework
