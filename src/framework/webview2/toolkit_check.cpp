// What `--self-check` on Linux asks of the toolkit, answered on Windows: the web engine's loader
// and version, without opening a window.
#include "framework/toolkit_check.hpp"

#include "framework/webview2/web_runtime.hpp"

namespace zelmo::framework {

std::string toolkit_versions() {
  auto location = webview2::locate_runtime();
  if (!location) return location.error().message;
  auto runtime = webview2::WebRuntime::load(std::move(*location));
  if (!runtime) return runtime.error().message;
  return "WebView2 " + runtime->version();
}

}  // namespace zelmo::framework
