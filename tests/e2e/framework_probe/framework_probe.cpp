// framework_probe SCENARIO [ARG...]
//
// Builds the application from the real configuration (so the splash window exists) and
// runs one scenario on a worker thread, as the shell's startup thread would. Every
// observation is one line on standard output; run events are written as "event <kind>".

#include "config/shell_configuration.hpp"
#include "framework/app_builder.hpp"
#include "framework/facilities/builtin_facilities.hpp"
#include "platform/fatal.hpp"

#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace zelmo;
using framework::AppHandle;

// Flushes after every line so each observation reaches the reader even when the process ends
// through exit_process, as the build failure and dialog-after-end paths do.
void say(const std::string& line) {
  std::printf("%s\n", line.c_str());
  std::fflush(stdout);
}

// Gives "ok" on success or "error: " plus the message, so a line reads like "create second ok".
std::string outcome(const Result<void>& result) { return result ? "ok" : "error: " + result.error().message; }

// A built-in index.html window, 640 by 400 and centred; the label is the key that create_window,
// close_window and has_window go by.
framework::WindowSpec page_window(const std::string& label, const std::string& title) {
  framework::WindowSpec description;
  description.label = label;
  description.content = framework::BuiltinPage{"index.html"};
  description.title = title;
  description.inner_size = {640, 400};
  description.centered = true;
  return description;
}

// Asks the same two-button Info dialog twice, then an Error dialog with no button texts, printing
// each answer as "answer accepted" or "answer rejected", and finally requests exit with code 3.
void dialogs(AppHandle app) {
  const auto answer_text = [](framework::DialogAnswer a) {
    return a == framework::DialogAnswer::Accepted ? "accepted" : "rejected";
  };
  for (int round = 0; round < 2; ++round) {
    const auto answer = app.show_dialog({"Actualizaci\xC3\xB3n disponible", "\xC2\xBFInstalar?", framework::DialogKind::Info,
                                         "Instalar_ahora", "M\xC3\xA1s tarde"});
    say(std::string("answer ") + answer_text(answer));
  }
  const auto ok = app.show_dialog({"Zelmo POS no pudo iniciar", "Fallo", framework::DialogKind::Error, {}, {}});
  say(std::string("answer ") + answer_text(ok));
  say("exit request " + outcome(app.request_exit(3)));
}

// Creates "second" twice and "splash", which the configuration already opened, so the printed
// outcomes show how a label already in use is handled; each has_window line follows the calls
// before it.
void windows(AppHandle app) {
  say("create second " + outcome(app.create_window(page_window("second", "Probe second"))));
  say("create second again " + outcome(app.create_window(page_window("second", "Probe second"))));
  say("create splash " + outcome(app.create_window(page_window("splash", "Probe splash"))));
  say(std::string("has second ") + (app.has_window("second") ? "yes" : "no"));
  say("close nothing " + outcome(app.close_window("nothing")));
  // Created and closed before the loop got to either: the label is free again at once.
  say("create third " + outcome(app.create_window(page_window("third", "Probe third"))));
  say("close third " + outcome(app.close_window("third")));
  say(std::string("has third ") + (app.has_window("third") ? "yes" : "no"));
  say("close splash " + outcome(app.close_window("splash")));
  say(std::string("has splash ") + (app.has_window("splash") ? "yes" : "no"));
}

// Closes the only window and asks for a dialog right behind it: the loop ends first, so
// the dialog is never shown and the caller must not come back with an answer of its own.
void dialog_after_end(AppHandle app) {
  say("close splash " + outcome(app.close_window("splash")));
  const auto answer = app.show_dialog({"Tarde", "Nunca se muestra", framework::DialogKind::Info, {}, {}});
  say(std::string("answer came back ") + (answer == framework::DialogAnswer::Accepted ? "accepted" : "rejected"));
  // Reached only if show_dialog came back after the loop ended; the process then ends with status
  // 9.
  exit_process(9);
}

// Runs twice across a restart, told apart by the marker file: the first run writes it and asks for
// a restart; the second finds it, writes marker + ".restarted" with every argument after the
// program name, e.g. "arguments [restart] [/tmp/m]", and requests exit 0.
void restart(AppHandle app, const std::string& marker) {
  if (std::ifstream(marker)) {
    std::string line;
    for (std::size_t i = 1; i < app.arguments().size(); ++i) line += " [" + app.arguments()[i] + "]";
    std::ofstream(marker + ".restarted") << "arguments" << line << "\n";
    say("exit request " + outcome(app.request_exit(0)));
    return;
  }
  std::ofstream(marker) << "first\n";
  say("restart request " + outcome(app.request_restart()));
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> arguments(argv, argv + argc);
  // With no argument the scenario is empty, no branch in the worker matches, and the worker
  // returns at once.
  const std::string scenario = argc > 1 ? argv[1] : "";

  framework::AppBuilder builder;
  builder.facility(framework::make_child_process_facility())
      .facility(framework::make_message_dialog_facility())
      .facility(framework::make_updater_facility())
      .setup([&](AppHandle app) -> Result<void> {
        say(std::string("setup sees splash ") + (app.has_window("splash") ? "yes" : "no"));
        // Fails before any worker starts, so only the setup line and the build or run outcome are
        // printed.
        if (scenario == "setup-fails") return fail("probe setup failed on purpose");
        // The worker gets copies and is detached so setup can return and the loop can start;
        // scenario calls such as show_dialog wait on that loop.
        std::thread worker([app, scenario, arguments] {
          if (scenario == "dialogs") dialogs(app);
          if (scenario == "windows") windows(app);
          // Needs a third argument, the marker path; at throws without it.
          if (scenario == "restart") restart(app, arguments.at(2));
          if (scenario == "dialog-after-end") dialog_after_end(app);
        });
        worker.detach();
        return {};
      });
  // The real shell configuration is what provides the "splash" window the scenarios expect.
  auto application = builder.build(config::make_shell_configuration(), arguments);
  if (!application) {
    say("build failed: " + application.error().message);
    exit_process(2);
  }
  (*application)->run([](AppHandle, const framework::RunEvent& event) {
    switch (event.kind) {
      case framework::RunEventKind::Exit:
        say("event exit " + std::to_string(event.exit_code));
        break;
      case framework::RunEventKind::ExitRequested:
        say("event exit-requested " + std::to_string(event.exit_code));
        break;
      case framework::RunEventKind::WindowClosed:
        say("event closed " + event.label);
        break;
      case framework::RunEventKind::WebContentEnded:
        say("event web-content-ended " + event.label);
        break;
      case framework::RunEventKind::Ready:
        break;
    }
  });
}
