// Process entry of the Zelmo POS shell: assembles the application and hands the main
// thread to the window event loop.

#include "config/shell_configuration.hpp"
#include "framework/app_builder.hpp"
#include "framework/facilities/builtin_facilities.hpp"
#include "log/shell_log.hpp"
#include "platform/console.hpp"
#include "platform/fatal.hpp"
#include "platform/process_start.hpp"
#include "platform/stack_thread.hpp"
#include "policy/policy_reading.hpp"
#include "shell/help_request.hpp"
#include "shell/run_events.hpp"
#include "shell/run_record.hpp"
#include "shell/setup_step.hpp"
#include "shell/single_instance.hpp"
#include "shell/status_request.hpp"
#include "shell/version_request.hpp"
#include "update/per_user/start_guard.hpp"

#include <optional>
#include <string>
#include <vector>

namespace {

// The configuration is one large value; building it gets a roomy stack of its own.
constexpr std::size_t CONFIGURATION_STACK_BYTES = 8 * 1024 * 1024;

void write_error_line(const std::string& text) {
  zelmo::platform::console_write(zelmo::platform::ConsoleStream::Error, text + "\n");
  zelmo::platform::console_flush(zelmo::platform::ConsoleStream::Error);
}

}  // namespace

int main(int argc, char** argv) {
  using namespace zelmo;
  // Before any thread exists and before anything opens a descriptor.
  platform::fill_closed_standard_streams();
  platform::ignore_broken_pipes();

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
  // The commands answer and end here, before anything starts (no display, no session claim,
  // no service). Every other argument is the service's and the updater's.
  if (const auto exit_code = shell::answer_help_request(*configuration, arguments)) exit_process(*exit_code);
  if (const auto exit_code = shell::answer_version_request(*configuration, arguments)) exit_process(*exit_code);
  if (const auto exit_code = shell::answer_status_request(*configuration, arguments)) exit_process(*exit_code);
  // `--install` and `--self-check` need no display, and run whether or not a shell is running.
  if (const auto exit_code = update::run_install_command_if_asked(*configuration, arguments))
    exit_process(*exit_code);

  // A later start in the same session hands over to the running shell and ends here.
  auto claim = shell::claim_user_session(configuration->identity.identifier);
  shell::end_if_handed_over(claim);
  const auto log_file = log::open_shell_log(configuration->identity.identifier);
  // The log's first line of this run; from here on every end of the process writes its last.
  shell::begin_run_record(*configuration, arguments);
  // After the log opened, so that what the claim has to say (a running shell that does not
  // answer, a start without the lock) is in the log too.
  auto instance = shell::session_instance_or_end(std::move(claim));
  // A new version whose first start died before its main window gives way to the previous one.
  update::judge_earlier_start(arguments);
  // The administrator's settings for this till, read once, before the first window.
  auto policy = policy::read_administrator_policy();
  policy::write_policy_notes(policy);

  auto application = builder.build(std::move(*configuration), std::move(arguments));
  if (!application) {
    write_error_line("error al construir la aplicaci\xC3\xB3n: " + application.error().message);
    exit_process(1);
  }
  policy::keep_policy((*application)->handle(), std::move(policy.policy));
  shell::answer_later_starts((*application)->handle(), std::move(instance));
  (*application)->run(shell::on_run_event);
}
