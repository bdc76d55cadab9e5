#pragma once
// Everything the Windows back end needs before its first window: COM on this thread, the web
// engine found and its loader loaded, the UI-thread queue.

#include "framework/webview2/webview2_backend.hpp"

namespace zelmo::framework::webview2 {

Result<std::shared_ptr<WebView2Backend>> make_backend(config::ShellConfiguration configuration,
                                                      std::vector<std::string> arguments,
                                                      std::vector<std::unique_ptr<Facility>> facilities);

}  // namespace zelmo::framework::webview2
