#pragma once
// The window back end the build links in (GTK + WebKitGTK on Linux; none yet on Windows):
// the one place the generic builder hands the assembled parts over to it.

#include "framework/app_builder.hpp"

namespace zelmo::framework {

// Initialises the window system and assembles the application. Defined by the back end.
Result<std::unique_ptr<Application>> make_application(config::ShellConfiguration configuration,
                                                      std::vector<std::string> arguments,
                                                      std::vector<std::unique_ptr<Facility>> facilities,
                                                      SetupStep setup);

}  // namespace zelmo::framework
