/*
 * Turns a configured window into a WindowSpec, copying its fields one by one; its content is
 * always the built-in page at the configured path.
 */
#include "framework/window_description.hpp"

namespace zelmo::framework {

// Unset fields keep their defaults: locked down, no permissions, no kiosk, no silent printing.
WindowSpec WindowSpec::from_config(const config::WindowConfig& window) {
  WindowSpec description;
  description.label = window.label;
  description.content = BuiltinPage{window.builtin_path};
  description.title = window.title;
  description.inner_size = window.inner_size;
  description.min_inner_size = window.min_inner_size;
  description.max_inner_size = window.max_inner_size;
  description.centered = window.centered;
  description.resizable = window.resizable;
  description.decorations = window.decorations;
  description.maximized = window.maximized;
  description.visible = window.visible;
  description.focus = window.focus;
  description.zoom_hotkeys = window.zoom_hotkeys;
  return description;
}

}  // namespace zelmo::framework
