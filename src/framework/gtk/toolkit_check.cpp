#include "framework/toolkit_check.hpp"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

namespace zelmo::framework {

std::string toolkit_versions() {
  // Calls into both libraries, so a missing or mismatched one shows here and not at the
  // first window.
  return "GTK " + std::to_string(gtk_get_major_version()) + "." + std::to_string(gtk_get_minor_version()) + "." +
         std::to_string(gtk_get_micro_version()) + ", WebKitGTK " + std::to_string(webkit_get_major_version()) + "." +
         std::to_string(webkit_get_minor_version()) + "." + std::to_string(webkit_get_micro_version());
}

}  // namespace zelmo::framework
