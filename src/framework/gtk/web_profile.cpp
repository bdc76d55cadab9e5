/*
 * Builds the one web context the views share: its website data and cache go under the per-user
 * state folder named by the configured identifier, and the built-in scheme is registered on it
 * before it is handed back.
 */
#include "framework/gtk/web_profile.hpp"

#include "framework/gtk/builtin_scheme.hpp"

#include <webkit2/webkit2.h>

namespace zelmo::framework::gtk {

std::filesystem::path web_profile_folder(std::string_view identifier) {
  // GLib applies the XDG rule (the variable if set, else ~/.local/state).
  return std::filesystem::path(g_get_user_state_dir()) / identifier / "webview";
}

WebKitWebContext* create_web_context(const config::ShellConfiguration& configuration) {
  const auto profile = web_profile_folder(configuration.identity.identifier);
  const auto data = profile.string();
  const auto cache = (profile / "cache").string();
  WebKitWebsiteDataManager* manager = webkit_website_data_manager_new(
      "base-data-directory", data.c_str(), "base-cache-directory", cache.c_str(), nullptr);
  WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(manager);
  // The context keeps its own reference to the manager; this drops the one the _new call returned.
  g_object_unref(manager);
  register_builtin_scheme(context, configuration.builtin_content);
  return context;
}

}  // namespace zelmo::framework::gtk
