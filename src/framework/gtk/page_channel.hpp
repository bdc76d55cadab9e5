#pragma once
// The message channel offered to every page: every call is refused. Also installs the
// facilities' start-up scripts. Called by the GTK back end for each new web view.

#include "framework/facility.hpp"

#include <memory>
#include <span>

typedef struct _WebKitUserContentManager WebKitUserContentManager;

namespace zelmo::framework::gtk {

void install_page_channel(WebKitUserContentManager* manager,
                          std::span<const std::unique_ptr<Facility>> facilities);

}  // namespace zelmo::framework::gtk
