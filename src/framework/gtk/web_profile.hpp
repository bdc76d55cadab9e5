#pragma once
// The web views' shared browsing profile: one web context whose data lives under the
// per-user state folder, named by the application's identifier.

#include "config/shell_configuration.hpp"

#include <filesystem>
#include <string_view>

typedef struct _WebKitWebContext WebKitWebContext;

namespace zelmo::framework::gtk {

// $XDG_STATE_HOME (else ~/.local/state) / <identifier> / webview.
std::filesystem::path web_profile_folder(std::string_view identifier);

// A new context (the caller owns the reference) with its profile folder, the built-in
// content scheme and no other special behaviour.
WebKitWebContext* create_web_context(const config::ShellConfiguration& configuration);

}  // namespace zelmo::framework::gtk
