/*
 * Turns a configured window into a WindowSpec by copying its label, title, sizes and window flags
 * one by one.
 */
#include "framework/window_spec.hpp"

namespace zelmo::framework {

WindowSpec WindowSpec::from_config(const config::WindowConfig& window) {
  WindowSpec spec;
  spec.label = window.label;
  // The content is always a built-in page, never an external URL, taken from the configured path.
  spec.content = BuiltinPage{window.builtin_path};
  spec.title = window.title;
  spec.inner_size = window.inner_size;
  spec.min_inner_size = window.min_inner_size;
  spec.max_inner_size = window.max_inner_size;
  spec.centered = window.centered;
  spec.resizable = window.resizable;
  spec.decorations = window.decorations;
  spec.maximized = window.maximized;
  spec.visible = window.visible;
  spec.focus = window.focus;
  spec.zoom_hotkeys = window.zoom_hotkeys;
  return spec;
}

}  // namespace zelmo::framework
