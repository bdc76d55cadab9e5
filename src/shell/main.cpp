// Process entry of the Zelmo POS shell: assembles the application and hands the main
// thread to the window event loop.

#include "config/shell_configuration.hpp"
#include "framework/app_builder.hpp"
#include "framework/facilities/builtin_facilities.hpp"
#include "platform/fatal.hpp"
#include "platform/stack_thread.hpp"
#include "shell/run_events.hpp"
#include "shell/setup_step.hpp"
#include "update/per_user/start_guard.hpp"

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

namespace {

// The configuration is one large value; building it gets a roomy stack of its own.
constexpr std::size_t CONFIGURATION_STACK_BYTES = 8 * 1024 * 1024;

void write_error_line(const std::string& text) {
  std::fprintf(stderr, "%s\n", text.c_str());
  std::fflush(stderr);
}

}  // namespace

int main(int argc, char** argv) {
  using namespace zelmo;

  framework::AppBuilder builder;
  builder.facility(framework::make_child_process_facility())
      .facility(framework::make_message_dialog_facility())
      .facility(framework::make_updater_facility())
      .setup(shell::run_setup_step);

  std::optional<config::ShellConfiguration> configuration;
  if (!run_on_thread_with_stack(CONFIGURATION_STACK_BYTES, [&] { configuration = config::make_shell_configuration(); })) {
    write_error_line("unable to create thread with 8MiB stack");
    exit_process(1);
  }

  std::vector<std::string> arguments(argv, argv + argc);
  // `--install`, and the verdict on a new version's earlier start, need no display.
  if (const auto exit_code = update::before_application(*configuration, arguments)) exit_process(*exit_code);

  auto application = builder.build(std::move(*configuration), std::move(arguments));
  if (!application) {
    write_error_line("error al construir la aplicaci\xC3\xB3n: " + application.error().message);
    exit_process(1);
  }
  (*application)->run(shell::on_run_event);
}
