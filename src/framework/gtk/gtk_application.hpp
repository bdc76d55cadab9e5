#pragma once
// The Application on GTK: the ready event, the loop, and the way out (exit or restart).

#include "framework/app_builder.hpp"

namespace zelmo::framework::gtk {

// Initialises GTK (fails without a display) and assembles the application.
Result<std::unique_ptr<Application>> make_gtk_application(config::ShellConfiguration configuration,
                                                          std::vector<std::string> arguments,
                                                          std::vector<std::unique_ptr<Facility>> facilities,
                                                          SetupStep setup);

}  // namespace zelmo::framework::gtk
