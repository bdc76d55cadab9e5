/*
 * Runs the shell's startup sequence against a recording fake application and checks both of its
 * outcomes. In the ready outcome, the main window opens, then the splash closes, then the
 * after-main-window hook runs. In the failure outcome, a single error dialog appears and the shell
 * asks to exit with code 1. StartupFixture holds the shared recent-output buffer and the
 * service-exited flag that run_startup reads. It swaps the hook for a lambda that snapshots the
 * recorded calls, so a test can prove the hook came last or never ran. open_main_window is also
 * driven alone for policy-shaped window settings and its fatal paths. fail_startup is run in a
 * child process for the case where the exit request itself fails.
 */
#include "shell/startup.hpp"

#include "fake_app.hpp"
#include "loopback_listener.hpp"
#include "platform/child_process.hpp"
#include "policy/policy_reading.hpp"
#include "service/service_process.hpp"
#include "shell/readiness_probe.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#ifndef _WIN32
#include <unistd.h>
#endif

namespace zelmo::shell {
namespace {

using namespace std::chrono_literals;
using framework::DialogKind;
using testing::FakeApp;
using testing::LoopbackListener;
using testing::PeerConnection;

// Every failure path expects this dialog title, and the call record names the dialog by it as
// "dialog:" + TITLE.
const std::string TITLE = "Zelmo POS no pudo iniciar";
// This is the fixed head of the text shown when the probe never gets an answer. The service's
// recent output follows the trailing blank line, so with no output the dialog text is exactly
// this. The wait it quotes does not change although the tests pass 600 ms, so the text does not
// follow options.wait.
const std::string NO_ANSWER_TEXT =
    "El servicio interno no respondió en 30 s.\n\nLo más probable es que otro programa esté usando el puerto "
    "127.0.0.1:4317. Ciérralo y vuelve a abrir Zelmo POS.\n\n";
// This head replaces the timeout wording whenever the service-exited flag is true, even though the
// probe also got no answer in those cases.
const std::string ENDED_TEXT = "El servicio interno se cerró al arrancar.\n\n";

// A startup thread's inputs with a fake application whose splash window exists, and the
// update flow replaced by a probe that notes what had happened when it ran.
class StartupFixture : public ::testing::Test {
 protected:
  // Success paths expect "close:splash" in the call record, so the splash must exist before each
  // test body runs.
  StartupFixture() { backend->add_existing_window("splash"); }

  // The tests read the record right after this returns, so run_startup has to finish its whole
  // decision, window or fatal dialog, before coming back.
  void run(std::string_view probe_address, std::chrono::milliseconds wait) {
    StartupOptions options;
    options.probe_address = probe_address;
    options.wait = wait;
    // This snapshots the call list at the moment the hook fires. If it equals the final record,
    // nothing was called after the hook. If it stays empty, the hook never ran.
    options.after_main_window = [this](framework::AppHandle) { calls_when_updating = backend->record().calls; };
    run_startup(app, recent_output, service_exited, options);
  }

  // Replaces whatever the buffer held, so a test sees only the lines it sets here.
  void set_recent_output(std::initializer_list<std::string> lines) { recent_output->lines.assign(lines); }

  // A free loopback port gives an address where connections are refused. Only the wait running
  // out, or the exited flag, can then decide the outcome.
  static std::string nobody_listening() { return "127.0.0.1:" + std::to_string(testing::unused_ipv4_port()); }

  // The backend is shared with app, so calls made through the handle show up in backend->record().
  std::shared_ptr<FakeApp> backend = std::make_shared<FakeApp>();
  framework::AppHandle app{backend};
  // The same buffer object is handed to run_startup, so lines assigned after construction are what
  // the dialog appends.
  std::shared_ptr<service::RecentOutput> recent_output = std::make_shared<service::RecentOutput>();
  // Starts false, so a case counts as a timeout unless it stores true before run.
  std::shared_ptr<service::ServiceExited> service_exited = std::make_shared<service::ServiceExited>(false);
  // Stays empty until the after-main-window hook fires. The failure tests assert that it is still
  // empty.
  std::optional<std::vector<std::string>> calls_when_updating;
};

// A loopback listener that reads one request and answers 200 with the service's identifying body
// counts as ready. The calls must be window creation and then splash close, in that order.
TEST_F(StartupFixture, ReadyOpensTheMaximizedMainWindowThenClosesTheSplashThenChecksForUpdates) {
  LoopbackListener service([](PeerConnection& peer) {
    peer.read_request();
    peer.send("HTTP/1.1 200 OK\r\n\r\n{\"service\":\"zelmo-sidecar\"}");
  });
  run(service.ipv4_address(), 10s);

  const auto record = backend->record();
  EXPECT_EQ(record.calls, (std::vector<std::string>{"create:main", "close:splash"}));
  // Equality means the hook saw both calls already made and added none after them.
  EXPECT_EQ(calls_when_updating, record.calls);
  ASSERT_EQ(record.created.size(), 1u);
  const auto& window = record.created[0];
  EXPECT_EQ(window.label, "main");
  ASSERT_TRUE(std::holds_alternative<framework::ExternalUrl>(window.content));
  // The window loads the service's configured address, not the probe address, which here is the
  // listener's random port.
  EXPECT_EQ(std::get<framework::ExternalUrl>(window.content).url, "http://127.0.0.1:4317/");
  EXPECT_EQ(window.title, "Zelmo POS");
  EXPECT_EQ(window.inner_size, (config::LogicalSize{1280, 800}));
  EXPECT_EQ(window.min_inner_size, (config::LogicalSize{1024, 640}));
  EXPECT_FALSE(window.max_inner_size.has_value());
  EXPECT_TRUE(window.centered);
  EXPECT_TRUE(window.maximized);
  EXPECT_TRUE(window.resizable);
  EXPECT_TRUE(window.decorations);
  EXPECT_TRUE(window.visible);
}

// The first recorded call is the test's own close. open_main_window adds only the window creation
// and still returns true without a splash to close.
TEST_F(StartupFixture, ASplashAlreadyGoneIsNoFailure) {
  ASSERT_TRUE(backend->close_window("splash"));
  ASSERT_TRUE(open_main_window(app));
  EXPECT_EQ(backend->record().calls, (std::vector<std::string>{"close:splash", "create:main"}));
}

// What the administrator's policy asks of the till's screen reaches the main window.
struct PolicyShapesTheMainWindow {
  const char* name;
  policy::AdministratorPolicy policy;
  bool kiosk;
  bool hide_pointer;
  std::vector<std::string> allowed_permissions;
  // Empty means the created window must carry no silent-printing settings at all, not even empty
  // ones.
  std::optional<framework::SilentPrinting> silent_printing;
};

// Starts from a default policy and applies one change, so each case spells out only what differs.
// The auto parameter makes this an abbreviated template that accepts any lambda.
policy::AdministratorPolicy with(auto change) {
  policy::AdministratorPolicy policy;
  change(policy);
  return policy;
}

TEST_F(StartupFixture, ThePolicyShapesTheMainWindow) {
  using Paper = framework::SilentPrinting::Paper;
  // The cases pin down several rules. Kiosk mode hides the pointer unless told not to.
  // hide_pointer outside kiosk mode has no effect. A printer name without silent printing leaves
  // silent printing off. Plain silent printing yields default-constructed settings.
  const std::vector<PolicyShapesTheMainWindow> cases = {
      {"defaults", {}, false, false, {}, std::nullopt},
      {"kiosk", with([](auto& p) { p.kiosk.enabled = true; }), true, true, {}, std::nullopt},
      {"kiosk with the pointer", with([](auto& p) { p.kiosk = {.enabled = true, .hide_pointer = false}; }), true,
       false, {}, std::nullopt},
      {"no pointer to hide outside kiosk mode", with([](auto& p) { p.kiosk.hide_pointer = true; }), false, false, {},
       std::nullopt},
      {"permissions", with([](auto& p) { p.permissions.allow = {"camera", "notifications"}; }), false, false,
       {"camera", "notifications"}, std::nullopt},
      {"a printer without silent printing", with([](auto& p) { p.printing.printer = "Recibos"; }), false, false, {},
       std::nullopt},
      {"silent printing to the default printer", with([](auto& p) { p.printing.silent = true; }), false, false, {},
       framework::SilentPrinting{}},
      {"silent printing with everything",
       with([](auto& p) {
         // Printer, paper and margins reach the window only inside silent printing, copied field
         // by field into the window's own types.
         p.printing = {.silent = true, .printer = "Recibos", .paper = policy::PaperSize{80, 297}, .margins_mm = 2.5};
       }),
       false, false, {}, framework::SilentPrinting{.printer = "Recibos", .paper = Paper{80, 297}, .margins_mm = 2.5}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets a fresh application, so neither the recorded windows nor the policy kept in
    // state carry over to the next case.
    auto fresh = std::make_shared<FakeApp>();
    const framework::AppHandle handle{fresh};
    // The policy is stored in the application's state first, because open_main_window takes no
    // policy argument and must find it there.
    policy::keep_policy(handle, c.policy);
    ASSERT_TRUE(open_main_window(handle));
    const auto record = fresh->record();
    ASSERT_EQ(record.created.size(), 1u);
    const auto& window = record.created[0];
    EXPECT_EQ(window.kiosk, c.kiosk);
    EXPECT_EQ(window.hide_pointer, c.hide_pointer);
    EXPECT_EQ(window.allowed_permissions, c.allowed_permissions);
    ASSERT_EQ(window.silent_printing.has_value(), c.silent_printing.has_value());
    // Without silent printing there are no printer, margin or paper fields to compare.
    if (!c.silent_printing) continue;
    EXPECT_EQ(window.silent_printing->printer, c.silent_printing->printer);
    EXPECT_EQ(window.silent_printing->margins_mm, c.silent_printing->margins_mm);
    // Paper is optional inside silent printing. Its sizes are compared only when the expected case
    // has one.
    ASSERT_EQ(window.silent_printing->paper.has_value(), c.silent_printing->paper.has_value());
    if (c.silent_printing->paper) {
      EXPECT_EQ(window.silent_printing->paper->width_mm, c.silent_printing->paper->width_mm);
      EXPECT_EQ(window.silent_printing->paper->height_mm, c.silent_printing->paper->height_mm);
    }
  }
}

// One failure case: whether the service had exited, the lines it printed, and the whole dialog
// text expected.
struct FailedWait {
  const char* name;
  bool service_ended;
  std::vector<std::string> lines;
  std::string text;
  // Without this, gtest would print the struct's raw bytes in failure messages. With it, gtest
  // prints the case name.
  friend void PrintTo(const FailedWait& c, std::ostream* out) { *out << c.name; }
};

class FailedStartup : public StartupFixture, public ::testing::WithParamInterface<FailedWait> {};

// Shows that neither failure kind opens a window or closes the splash, and the exit request
// carries code 1.
TEST_P(FailedStartup, ShowsTheFatalDialogWithTheRecentOutputThenExitsWithOne) {
  recent_output->lines.assign(GetParam().lines.begin(), GetParam().lines.end());
  service_exited->store(GetParam().service_ended);
  // With nobody listening and a 600 ms wait, every case fails quickly. The exited flag alone
  // chooses which head text appears.
  run(nobody_listening(), 600ms);

  const auto record = backend->record();
  EXPECT_EQ(record.calls, (std::vector<std::string>{"dialog:" + TITLE, "exit:1"}));
  ASSERT_EQ(record.dialogs.size(), 1u);
  const auto& dialog = record.dialogs[0];
  EXPECT_EQ(dialog.title, TITLE);
  EXPECT_EQ(dialog.text, GetParam().text);
  EXPECT_EQ(dialog.kind, DialogKind::Error);
  // Neither button label is set, so the error dialog keeps its default buttons.
  EXPECT_FALSE(dialog.accept_label.has_value());
  EXPECT_FALSE(dialog.reject_label.has_value());
  EXPECT_FALSE(calls_when_updating.has_value());
}

// The cases show how lines are joined: with a single line feed and no trailing one, and leading
// and trailing spaces kept. For example, "  indented line  " is appended unchanged after the head.
INSTANTIATE_TEST_SUITE_P(
    Cases, FailedStartup,
    ::testing::Values(
        FailedWait{"timed_out_with_output", false, {"listening on 127.0.0.1:4317", "  indented line  "},
                   NO_ANSWER_TEXT + "listening on 127.0.0.1:4317\n  indented line  "},
        FailedWait{"timed_out_silent", false, {}, NO_ANSWER_TEXT},
        FailedWait{"service_ended_with_error",
                   true,
                   {"Error: EADDRINUSE: address already in use 127.0.0.1:4317", "    at Server.listen"},
                   ENDED_TEXT + "Error: EADDRINUSE: address already in use 127.0.0.1:4317\n    at Server.listen"},
        // Nothing after the blank line when the service wrote nothing.
        FailedWait{"service_ended_silent", true, {}, ENDED_TEXT}),
    [](const auto& test_case) { return std::string(test_case.param.name); });

#ifndef _WIN32
// The listener that answers belongs to another program (this test process), not to the
// service in the slot (a process id no process can have): the fatal dialog names the port
// taken, and the main window never opens.
TEST_F(StartupFixture, AnAnswerNamingTheServiceFromAnotherProgramIsThePortTaken) {
  constexpr int NO_SUCH_PROCESS = (1 << 22) + 1;  // above the largest pid Linux gives
  // A managed slot whose process id cannot exist means the listener's owner, this test process,
  // cannot be the service. The shell treats that as the port being taken.
  auto slot = std::make_shared<service::ServiceProcessSlot>();
  slot->process = service::ServiceProcess{std::make_shared<platform::ChildProcess>(NO_SUCH_PROCESS), UniqueFd()};
  ASSERT_TRUE(app.state().manage<service::ServiceProcessSlot>(slot));
  LoopbackListener listener([](PeerConnection& peer) {
    peer.read_request();
    // The body is the same identifying answer as in the ready test. Only the process owning the
    // port makes this answer fatal.
    peer.send("HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n{\"service\":\"zelmo-sidecar\"}");
  });
  // The recent output is still appended, after the port-taken paragraph and before the owner line.
  set_recent_output({"Error: EADDRINUSE"});
  run(listener.ipv4_address(), 20s);

  const auto record = backend->record();
  EXPECT_EQ(record.calls, (std::vector<std::string>{"dialog:" + TITLE, "exit:1"}));
  ASSERT_EQ(record.dialogs.size(), 1u);
  // The closing sentence names the listener's real address and this process's pid. That shows the
  // shell looked up which process holds the probed port, not just the port number.
  EXPECT_EQ(record.dialogs[0].text,
            "Otro programa est\xC3\xA1 usando el puerto 127.0.0.1:4317, que Zelmo POS necesita para su servicio "
            "interno. Ci\xC3\xA9rralo y vuelve a abrir Zelmo POS.\n\nError: EADDRINUSE\nEl puerto " +
                listener.ipv4_address() + " est\xC3\xA1 ocupado por otro programa (pid " + std::to_string(::getpid()) +
                ").");
  // The port-taken verdict ends startup before the main window, so the update hook never runs.
  EXPECT_FALSE(calls_when_updating.has_value());
}
#endif

TEST_F(StartupFixture, ARejectedMainWindowIsFatal) {
  // The fake backend rejects the next creation with this message. The dialog text expected below
  // carries the message after a fixed prefix.
  backend->fail_window_creation("a window with the label `main` already exists");
  EXPECT_FALSE(open_main_window(app));
  const auto record = backend->record();
  EXPECT_EQ(record.calls, (std::vector<std::string>{"dialog:" + TITLE, "exit:1"}));
  EXPECT_EQ(record.dialogs.at(0).text, "No se pudo abrir la ventana: a window with the label `main` already exists");
  // A rejected creation leaves the splash open behind the fatal dialog.
  EXPECT_TRUE(backend->has_window("splash"));
}

// A port above 65535 fails URL parsing before any window is requested. The record holds only the
// dialog and the exit, and the parser's message is appended to the text.
TEST_F(StartupFixture, AnUnparsableServiceUrlIsFatal) {
  EXPECT_FALSE(open_main_window(app, "127.0.0.1:99999"));
  const auto record = backend->record();
  EXPECT_EQ(record.calls, (std::vector<std::string>{"dialog:" + TITLE, "exit:1"}));
  EXPECT_EQ(record.dialogs.at(0).text, "URL del sidecar inválida: invalid port number");
}

// Lines are joined with bare line feeds, with no trailing one, and nothing is trimmed. A carriage
// return at the end of a line survives, and an empty buffer gives an empty string.
TEST(RecentOutputText, JoinsTheLinesWithLineFeedsOnly) {
  service::RecentOutput recent;
  EXPECT_EQ(recent_output_text(recent), "");
  recent.lines = {"one"};
  EXPECT_EQ(recent_output_text(recent), "one");
  recent.lines = {"one", " two ", "three\r"};
  EXPECT_EQ(recent_output_text(recent), "one\n two \nthree\r");
}

// An application whose event loop is gone: the exit request fails, so the process must end
// by itself, after the framework's clean-up, with code 1 and nothing on standard error.
class LoopGoneBackend final : public framework::AppBackend {
 public:
  explicit LoopGoneBackend(std::filesystem::path cleanup_mark) : mark_(std::move(cleanup_mark)) {}
  const config::ShellConfiguration& configuration() const override { return configuration_; }
  framework::StateRegistry& state() override { return state_; }
  const std::vector<std::string>& arguments() const override { return arguments_; }
  // Every request that would need the event loop fails the same way. That forces fail_startup down
  // its path of ending the process by itself.
  Result<void> create_window(framework::WindowSpec) override { return fail("event loop gone"); }
  bool has_window(const std::string&) const override { return false; }
  Result<void> close_window(const std::string&) override { return fail("event loop gone"); }
  Result<void> present_window(const std::string&, std::function<void()>) override { return fail("event loop gone"); }
  Result<void> reload_window(const std::string&) override { return fail("event loop gone"); }
  // Answering at once keeps the child from blocking on a dialog no one can close.
  framework::DialogAnswer show_dialog(const framework::MessageDialog&) override {
    return framework::DialogAnswer::Accepted;
  }
  Result<void> request_exit(int) override { return fail("event loop gone"); }
  Result<void> request_restart() override { return fail("event loop gone"); }
  Result<void> request_restart_as(std::string) override { return fail("event loop gone"); }
  // The mark file is on disk, so after the child has died the parent can still see that clean-up
  // ran.
  void cleanup_before_exit() override { std::ofstream(mark_) << "cleanup"; }

 private:
  std::filesystem::path mark_;
  // Provides a real configuration, because the failure path may read it before showing the dialog.
  config::ShellConfiguration configuration_ = config::make_shell_configuration();
  framework::StateRegistry state_;
  std::vector<std::string> arguments_;
};

// fail_startup must not return here. The child has to end with code 1, print nothing on standard
// error, and run clean-up first.
TEST(FailStartupDeathTest, EndsTheProcessWithOneWhenTheLoopIsGone) {
  // The "threadsafe" style runs the death test in a freshly re-executed copy of the binary instead
  // of a plain fork of this process.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const auto mark = std::filesystem::path(::testing::TempDir()) / "zelmo-cleanup-mark";
  // A mark left over from an earlier run is removed, so its existence afterwards proves this child
  // wrote it.
  std::filesystem::remove(mark);
  const framework::AppHandle app(std::make_shared<LoopGoneBackend>(mark));
  // "^$" requires the child's standard error to be completely empty.
  EXPECT_EXIT(fail_startup(app, "El servicio interno se cerró al arrancar.\n\n"), ::testing::ExitedWithCode(1), "^$");
  EXPECT_TRUE(std::filesystem::exists(mark));
}

}  // namespace
}  // namespace zelmo::shell
