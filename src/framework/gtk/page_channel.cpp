#include "framework/gtk/page_channel.hpp"

namespace zelmo::framework::gtk {

void install_page_channel(WebKitUserContentManager* /*manager*/,
                          std::span<const std::unique_ptr<Facility>> /*facilities*/) {}

}  // namespace zelmo::framework::gtk
