#pragma once
// Whether the window toolkit and the web engine this program was built against load and
// answer, without opening a display: what a new version proves before it is switched to.

#include <string>

namespace zelmo::framework {

// The versions of the window toolkit and web engine in use, e.g. "GTK 3.24.38, WebKitGTK
// 2.50.1"; reaching here means every library they need was found and loaded.
std::string toolkit_versions();

}  // namespace zelmo::framework
