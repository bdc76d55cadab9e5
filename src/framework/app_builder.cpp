/*
 * Collects facilities and a setup step through chained calls, then hands them, with the
 * configuration and arguments, to the back end's make_application; build moves the collected parts
 * out of the builder.
 */
#include "framework/app_builder.hpp"

#include "framework/application_backend.hpp"

namespace zelmo::framework {

AppBuilder& AppBuilder::facility(std::unique_ptr<Facility> facility) {
  facilities_.push_back(std::move(facility));
  return *this;
}

// A later call replaces the earlier step; it does not add a second one.
AppBuilder& AppBuilder::setup(SetupStep step) {
  setup_ = std::move(step);
  return *this;
}

Result<std::unique_ptr<Application>> AppBuilder::build(config::ShellConfiguration configuration,
                                                       std::vector<std::string> arguments) {
  return make_application(std::move(configuration), std::move(arguments), std::move(facilities_), std::move(setup_));
}

}  // namespace zelmo::framework
