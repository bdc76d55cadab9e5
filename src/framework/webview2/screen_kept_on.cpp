// The screen kept on through the thread's execution state: required while this lives,
// continuous (nothing required) once it ends.
#include "framework/webview2/screen_kept_on.hpp"

#include <windows.h>

namespace zelmo::framework::webview2 {

ScreenKeptOn::ScreenKeptOn() { SetThreadExecutionState(ES_CONTINUOUS | ES_DISPLAY_REQUIRED | ES_SYSTEM_REQUIRED); }

ScreenKeptOn::~ScreenKeptOn() { SetThreadExecutionState(ES_CONTINUOUS); }

}  // namespace zelmo::framework::webview2
