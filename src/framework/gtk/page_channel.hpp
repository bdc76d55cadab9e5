#pragma once
// The message channel offered to every page: every call is refused. Also installs the
// facilities' start-up scripts. Called by the GTK back end for each new web view.

#include "framework/facility.hpp"

#include <memory>
#include <span>
#include <string_view>

typedef struct _WebKitUserContentManager WebKitUserContentManager;

namespace zelmo::framework::gtk {

// Name of the script message handler: pages post to window.webkit.messageHandlers.zelmo.
inline constexpr std::string_view PAGE_CHANNEL_NAME = "zelmo";

// Registers the refusing channel and adds, at document start in every frame, the page-side
// `window.__ZELMO_INTERNALS__.invoke(cmd, args)` and then each facility's start-up script in
// registration order. Installing twice on the same manager changes nothing.
void install_page_channel(WebKitUserContentManager* manager,
                          std::span<const std::unique_ptr<Facility>> facilities);

}  // namespace zelmo::framework::gtk
