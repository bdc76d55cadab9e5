#pragma once
// Assembles the application: facilities, the setup step and the run-event callback.

#include "config/shell_configuration.hpp"
#include "framework/app_handle.hpp"
#include "framework/facility.hpp"
#include "framework/run_event.hpp"
#include "platform/error.hpp"

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace zelmo::framework {

using SetupStep = std::function<Result<void>(AppHandle)>;
using RunEventCallback = std::function<void(AppHandle, const RunEvent&)>;

class Application {
 public:
  virtual ~Application() = default;
  virtual AppHandle handle() = 0;
  // Runs the window event loop on this (the main) thread. Never returns: the process
  // ends with the loop's exit code, or restarts.
  [[noreturn]] virtual void run(RunEventCallback on_run_event) = 0;
};

class AppBuilder {
 public:
  AppBuilder& facility(std::unique_ptr<Facility> facility);
  AppBuilder& setup(SetupStep step);
  // Builds the application on the build's window back end. `arguments` are the process's argv, program name first.
  Result<std::unique_ptr<Application>> build(config::ShellConfiguration configuration,
                                             std::vector<std::string> arguments);

 private:
  std::vector<std::unique_ptr<Facility>> facilities_;
  SetupStep setup_;
};

}  // namespace zelmo::framework
