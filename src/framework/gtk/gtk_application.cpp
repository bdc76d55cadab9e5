#include "framework/gtk/gtk_application.hpp"
#include "framework/application_backend.hpp"

#include "framework/gtk/gtk_backend.hpp"
#include "platform/console.hpp"
#include "platform/detached_process.hpp"
#include "platform/fatal.hpp"
#include "platform/user_folders.hpp"

#include <gtk/gtk.h>

namespace zelmo::framework::gtk {
namespace {

void write_error_line(const std::string& text) {
  platform::console_write(platform::ConsoleStream::Error, text + "\n");
  platform::console_flush(platform::ConsoleStream::Error);
}

class GtkApplication final : public Application {
 public:
  GtkApplication(std::shared_ptr<GtkBackend> backend, SetupStep setup)
      : backend_(std::move(backend)), setup_(std::move(setup)) {}

  AppHandle handle() override { return AppHandle(backend_); }

  [[noreturn]] void run(RunEventCallback on_run_event) override {
    // The ready event is the first task of the loop: nothing else can be queued before it.
    if (auto posted = backend_->post([this] { ready(); }); !posted) fail_start(posted.error());
    const LoopOutcome outcome = backend_->run_loop(std::move(on_run_event));
    if (outcome.restart) restart(outcome.restart_program);
    exit_process(outcome.exit_code);
  }

 private:
  // A start that fails leaves no dialog behind: the description goes to standard error.
  [[noreturn]] static void fail_start(const Error& error) {
    write_error_line(error.message);
    exit_process(1);
  }

  void ready() {
    for (const auto& window : backend_->configuration().windows) {
      if (!window.create_at_start) continue;
      if (auto created = backend_->create_window_now(WindowSpec::from_config(window)); !created) {
        fail_start(created.error());
      }
    }
    // The setup step starts the service first, so that its start and the next window's web
    // process getting ready (while the first windows show) overlap.
    if (setup_) {
      if (auto done = setup_(handle()); !done) fail_start(done.error());
    }
    backend_->prepare_spare_web_view();
    backend_->deliver(RunEvent{RunEventKind::Ready, {}, 0});
  }

  // Starts `other_program`, or else this executable, again with the current arguments and
  // ends this process.
  [[noreturn]] void restart(const std::string& other_program) {
    const auto& arguments = backend_->arguments();
    const std::vector<std::string> rest(arguments.empty() ? arguments.end() : arguments.begin() + 1, arguments.end());
    auto program = other_program.empty() ? platform::executable_path() : Result<std::filesystem::path>(other_program);
    Result<void> started = program ? platform::spawn_detached(program->string(), rest) : Result<void>(std::unexpected(program.error()));
    if (!started) {
      // Saying nothing and ending with 0 would hide that the application did not come back.
      write_error_line("the application could not be started again: " + started.error().message);
      exit_process(1);
    }
    exit_process(0);
  }

  std::shared_ptr<GtkBackend> backend_;
  SetupStep setup_;
};

}  // namespace

Result<std::unique_ptr<Application>> make_gtk_application(config::ShellConfiguration configuration,
                                                          std::vector<std::string> arguments,
                                                          std::vector<std::unique_ptr<Facility>> facilities,
                                                          SetupStep setup) {
  // Resolved now, before an update could replace the file, so a restart starts the path
  // the user started.
  (void)platform::executable_path();
  g_set_prgname(configuration.identity.identifier.c_str());
  g_set_application_name(configuration.identity.product_name.c_str());
  if (!gtk_init_check(nullptr, nullptr)) {
    return fail("no graphical display could be opened (is DISPLAY or WAYLAND_DISPLAY set?)");
  }
  auto backend = std::make_shared<GtkBackend>(std::move(configuration), std::move(arguments), std::move(facilities));
  return std::unique_ptr<Application>(new GtkApplication(std::move(backend), std::move(setup)));
}

}  // namespace zelmo::framework::gtk

namespace zelmo::framework {

Result<std::unique_ptr<Application>> make_application(config::ShellConfiguration configuration,
                                                      std::vector<std::string> arguments,
                                                      std::vector<std::unique_ptr<Facility>> facilities,
                                                      SetupStep setup) {
  return gtk::make_gtk_application(std::move(configuration), std::move(arguments), std::move(facilities),
                                   std::move(setup));
}

}  // namespace zelmo::framework
