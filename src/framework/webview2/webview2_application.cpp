// The Application on Windows: COM, the web engine, the ready event, the loop, and the way
// out (exit or restart).
#include "framework/application_backend.hpp"

#include "framework/webview2/make_backend.hpp"
#include "platform/console.hpp"
#include "platform/detached_process.hpp"
#include "platform/fatal.hpp"
#include "platform/user_folders.hpp"

#include <objbase.h>

namespace zelmo::framework::webview2 {
namespace {

// Flushes right after writing, so the line is out before the process exits a moment later.
void write_error_line(const std::string& text) {
  platform::console_write(platform::ConsoleStream::Error, text + "\n");
  platform::console_flush(platform::ConsoleStream::Error);
}

// Runs the program on a shared backend: it queues the start-up work, runs the backend's message
// loop, then leaves the process by exit or restart. setup_ is called only from ready.
class WebView2Application final : public Application {
 public:
  WebView2Application(std::shared_ptr<WebView2Backend> backend, SetupStep setup)
      : backend_(std::move(backend)), setup_(std::move(setup)) {}

  AppHandle handle() override { return AppHandle(backend_); }

  // The ready step is posted before the loop starts, so it runs inside the loop on the UI thread.
  // If it cannot be posted, the process exits with code 1 and no loop runs.
  [[noreturn]] void run(RunEventCallback on_run_event) override {
    if (auto posted = backend_->post([this] { ready(); }); !posted) fail_start(posted.error());
    const LoopOutcome outcome = backend_->run_loop(std::move(on_run_event));
    if (outcome.restart) restart(outcome.restart_program);
    exit_process(outcome.exit_code);
  }

 private:
  [[noreturn]] static void fail_start(const Error& error) {
    write_error_line(error.message);
    exit_process(1);
  }

  // Opens each configured window marked create_at_start, then runs the setup step, then sends
  // Ready. The first failure exits with code 1, so listeners get Ready only after all of these
  // succeeded.
  void ready() {
    for (const auto& window : backend_->configuration().windows) {
      if (!window.create_at_start) continue;
      if (auto created = backend_->create_window_now(WindowSpec::from_config(window)); !created) {
        fail_start(created.error());
      }
    }
    if (setup_) {
      if (auto done = setup_(handle()); !done) fail_start(done.error());
    }
    backend_->deliver(RunEvent{RunEventKind::Ready, {}, 0});
  }

  [[noreturn]] void restart(const std::string& other_program) {
    const auto& arguments = backend_->arguments();
    // Drops the first argument, taken as the program path, and passes the rest on: {"app.exe",
    // "--x"} becomes {"--x"}, and an empty list stays empty.
    const std::vector<std::string> rest(arguments.empty() ? arguments.end() : arguments.begin() + 1, arguments.end());
    // An empty name means the current executable. A failed lookup or spawn exits with 1; a started
    // process exits this one with 0.
    auto program = other_program.empty() ? platform::executable_path() : Result<std::filesystem::path>(other_program);
    Result<void> started =
        program ? platform::spawn_detached(program->string(), rest) : Result<void>(std::unexpected(program.error()));
    if (!started) {
      write_error_line("the application could not be started again: " + started.error().message);
      exit_process(1);
    }
    exit_process(0);
  }

  std::shared_ptr<WebView2Backend> backend_;
  SetupStep setup_;
};

}  // namespace

Result<std::shared_ptr<WebView2Backend>> make_backend(config::ShellConfiguration configuration,
                                                      std::vector<std::string> arguments,
                                                      std::vector<std::unique_ptr<Facility>> facilities) {
  // Resolved now, before an update could replace the file, so a restart starts the path
  // the user started.
  (void)platform::executable_path();
  // RPC_E_CHANGED_MODE means the thread already has COM in another apartment model, and that is
  // accepted. Any other failure stops here, before the runtime is looked for.
  const HRESULT com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  if (FAILED(com) && com != RPC_E_CHANGED_MODE) return fail("COM could not be initialised on the UI thread");
  auto location = ZELMO_TRY(locate_runtime());
  auto runtime = ZELMO_TRY(WebRuntime::load(std::move(location)));
  auto queue = ZELMO_TRY(UiThreadQueue::create());
  return std::make_shared<WebView2Backend>(std::move(configuration), std::move(arguments), std::move(facilities),
                                           std::move(runtime), std::move(queue));
}

}  // namespace zelmo::framework::webview2

namespace zelmo::framework {

Result<std::unique_ptr<Application>> make_application(config::ShellConfiguration configuration,
                                                      std::vector<std::string> arguments,
                                                      std::vector<std::unique_ptr<Facility>> facilities,
                                                      SetupStep setup) {
  // Without a backend no Application is built; the backend's error is returned unchanged.
  auto backend = ZELMO_TRY(webview2::make_backend(std::move(configuration), std::move(arguments), std::move(facilities)));
  return std::unique_ptr<Application>(new webview2::WebView2Application(std::move(backend), std::move(setup)));
}

}  // namespace zelmo::framework
