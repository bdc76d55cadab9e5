// The back end of a build that has no window system yet (the Windows build until its
// WebView2 back end exists): everything below the windows works, the application can't be
// built.
#include "framework/application_backend.hpp"

namespace zelmo::framework {

Result<std::unique_ptr<Application>> make_application(config::ShellConfiguration, std::vector<std::string>,
                                                      std::vector<std::unique_ptr<Facility>>, SetupStep) {
  return fail("this build of Zelmo POS has no window back end (see docs/windows.md)");
}

}  // namespace zelmo::framework
