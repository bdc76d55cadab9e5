/*
 * Watches the local service and the main window's web content, and recovers from their ends on a
 * thread of its own. Service notices and web-content ends only bump counters in a shared inbox
 * under its mutex and wake the thread. The thread takes one end at a time, service ends first, and
 * asks the budgets whether to restart or reload. When a budget is spent it shows an error dialog
 * and exits with code 1. Waits between restarts run on the injected clock, and a stop flag in the
 * inbox cuts any of them short.
 */
#include "shell/recovery/recovery.hpp"

#include "log/end_reason.hpp"
#include "platform/console.hpp"
#include "platform/fatal.hpp"
#include "platform/thread_name.hpp"
#include "service/recent_output.hpp"
#include "service/service_restart.hpp"
#include "shell/port_taken.hpp"
#include "shell/readiness_probe.hpp"
#include "shell/startup.hpp"

#include <system_error>

namespace zelmo::shell {
namespace {

// The clock used when the options bring none: real waits on the condition variable.
class SteadyClock final : public RecoveryClock {
 public:
  RecoveryTime now() override { return RecoveryClockType::now(); }
  bool wait(std::unique_lock<std::mutex>& lock, std::condition_variable& changed, RecoveryDuration delay,
            const std::function<bool()>& stop) override {
    // wait_for with a predicate returns the predicate's last value, so this is true only when the
    // delay ran out while stop() was still false.
    return !changed.wait_for(lock, delay, stop);
  }
};

void diagnostic(const std::string& line) {
  platform::console_write(platform::ConsoleStream::Error, line + "\n");
  platform::console_flush(platform::ConsoleStream::Error);
}

// Truncates to whole seconds, so 1500 ms reads "1"; the budget's delays are whole seconds anyway.
std::string seconds_text(RecoveryDuration delay) {
  return std::to_string(std::chrono::duration_cast<std::chrono::seconds>(delay).count());
}

std::string service_gave_up_message(std::string_view recent) {
  // MAX_RESTARTS + 1 gives 6 ends: one before each of the five restarts, plus the end that finds
  // the budget spent.
  return "El servicio interno se cerr\xC3\xB3 " + std::to_string(ServiceRestartBudget::MAX_RESTARTS + 1) +
         " veces en menos de 10 minutos y no se volver\xC3\xA1 a iniciar.\n\n"
         "Cierra Zelmo POS y vuelve a abrirlo. Si vuelve a ocurrir, avisa a soporte.\n\n" +
         std::string(recent);
}

std::string web_content_gave_up_message() {
  return "La ventana principal dej\xC3\xB3 de funcionar " + std::to_string(WebContentBudget::MAX_ENDS) +
         " veces en menos de un minuto.\n\n"
         "Cierra Zelmo POS y vuelve a abrirlo. Si vuelve a ocurrir, avisa a soporte.";
}

}  // namespace

void start_recovery(const framework::AppHandle& app, std::shared_ptr<service::RecentOutput> recent_output,
                    RecoveryOptions options) {
  auto recovery = std::make_shared<Recovery>(std::move(recent_output), std::move(options));
  // Registration fails when a Recovery is already managed; the new one is then dropped before its
  // thread exists, and that is what makes later calls do nothing.
  if (!app.state().manage<Recovery>(recovery)) return;
  recovery->start(app);
}

void web_content_ended(const framework::AppHandle& app, const std::string& label) {
  // Ends in other windows are not recovered, and before start_recovery there is no Recovery to
  // tell.
  if (label != MAIN_WINDOW_LABEL) return;
  if (const auto recovery = app.state().try_get<Recovery>()) recovery->web_content_ended();
}

Recovery::Recovery(std::shared_ptr<service::RecentOutput> recent_output, RecoveryOptions options)
    : recent_output_(std::move(recent_output)), options_(std::move(options)) {
  // Every later call goes through options_.clock, so it must never stay null.
  if (!options_.clock) options_.clock = std::make_shared<SteadyClock>();
}

Recovery::~Recovery() {
  {
    std::scoped_lock lock(inbox_->mutex);
    inbox_->stopped = true;
  }
  inbox_->changed.notify_all();
  // There is no thread when start returned early because no service was being watched.
  if (!thread_.joinable()) return;
  // The thread holds an application handle; should it drop the last one, this runs on it.
  if (thread_.get_id() == std::this_thread::get_id()) {
    thread_.detach();
  } else {
    thread_.join();
  }
}

void Recovery::start(framework::AppHandle app) {
  // The callback captures the inbox rather than `this`, so notices that arrive after the Recovery
  // is gone only touch the inbox it keeps alive.
  const bool watching = service::observe_service(app, [inbox = inbox_](service::ServiceNotice notice) {
    {
      std::scoped_lock lock(inbox->mutex);
      if (notice == service::ServiceNotice::Stopped) {
        inbox->stopped = true;
      } else {
        ++inbox->service_ends;
      }
    }
    inbox->changed.notify_all();
  });
  if (!watching) return;  // no service was launched: nothing to recover
  try {
    thread_ = std::thread([this, app = std::move(app)] {
      // A new thread takes its creator's name; this one outlives the startup thread.
      platform::name_this_thread("zelmo-recovery");
      run(app);
    });
  } catch (const std::system_error& error) {
    fatal(std::string("unable to start the recovery thread: ") + error.what());
  }
}

void Recovery::web_content_ended() {
  {
    std::scoped_lock lock(inbox_->mutex);
    ++inbox_->web_content_ends;
  }
  inbox_->changed.notify_all();
}

bool Recovery::stopped() {
  std::scoped_lock lock(inbox_->mutex);
  return inbox_->stopped;
}

void Recovery::run(framework::AppHandle app) {
  for (;;) {
    bool service_ended = false;
    {
      std::unique_lock lock(inbox_->mutex);
      // Spurious wakeups are absorbed by the predicate; a stop takes precedence over any ends
      // still counted.
      inbox_->changed.wait(lock, [&] { return inbox_->stopped || inbox_->service_ends > 0 || inbox_->web_content_ends > 0; });
      if (inbox_->stopped) return;
      // The service first: once it is back, the reload covers the page as well.
      if (inbox_->service_ends > 0) {
        --inbox_->service_ends;
        service_ended = true;
      } else {
        --inbox_->web_content_ends;
      }
    }
    // False from either step means give up or stop, and the thread ends.
    const bool go_on = service_ended ? recover_service(app) : recover_web_content(app);
    if (!go_on) return;
  }
}

bool Recovery::recover_service(const framework::AppHandle& app) {
  for (;;) {
    // The budget drops restarts older than its window first, so a service that stayed up long
    // enough is back to a 1 s delay.
    const auto delay = service_budget_.next_delay(options_.clock->now());
    if (!delay) {
      diagnostic("[sidecar] se cerr\xC3\xB3 demasiadas veces; no se reinicia m\xC3\xA1s");
      give_up(app, service_gave_up_message(recent_output_text(*recent_output_)));
      return false;
    }
    // Read before this restart is recorded, so with no recent restarts this is attempt 1.
    const auto attempt = service_budget_.restarts_in_window(options_.clock->now()) + 1;
    diagnostic("[sidecar] reiniciando en " + seconds_text(*delay) + " s (intento " + std::to_string(attempt) + " de " +
               std::to_string(ServiceRestartBudget::MAX_RESTARTS) + ")");
    {
      std::unique_lock lock(inbox_->mutex);
      // The wait returns with the lock held again, and false only when stopped became true: the
      // application is closing, so the thread ends without restarting.
      if (!options_.clock->wait(lock, inbox_->changed, *delay, [this] { return inbox_->stopped; })) return false;
    }
    // Recorded before trying, so a restart that fails at once still uses up budget, and the loop
    // cannot retry forever.
    service_budget_.restarted(options_.clock->now());
    auto run = service::restart_service(app);
    if (!run) {
      diagnostic("[sidecar] no se pudo reiniciar: " + run.error().message);
      service::append_recent_output(*recent_output_, run.error().message);
      continue;  // counts as a restart that ended at once
    }
    if (!*run) return false;  // stopped: the application is closing
    const std::shared_ptr<service::ServiceExited> service_exited = **run;
    diagnostic("[sidecar] reiniciado (intento " + std::to_string(attempt) + ")");
    // Waits up to ready_wait for the service to answer at the probe address, and reports whether
    // it answered, ended, timed out, or the port was held by someone else.
    switch (wait_until_ready(*service_exited, options_.probe_address, options_.ready_wait,
                             service_holder_check(app, options_.probe_address))) {
      case ReadinessOutcome::Ready: {
        diagnostic("[sidecar] responde de nuevo; recargando la ventana principal");
        (void)app.reload_window(std::string(MAIN_WINDOW_LABEL));
        // That reload also covers a page whose web process ended meanwhile.
        std::scoped_lock lock(inbox_->mutex);
        // Pending page ends are cleared here because the reload already covered them; they would
        // otherwise trigger a second reload and count against the web budget.
        inbox_->web_content_ends = 0;
        return true;
      }
      case ReadinessOutcome::ServiceEnded:
        return true;  // its end arrives as a notice of its own
      case ReadinessOutcome::PortTaken:
        // Its answer came from another program: this run can never serve the window.
        if (!note_port_taken(app, *recent_output_, options_.probe_address))
          service::append_recent_output(*recent_output_, port_taken_line(options_.probe_address, std::nullopt));
        service::end_service_run(app);
        return true;
      case ReadinessOutcome::TimedOut:
        // ready_wait is in milliseconds, so the default of 30000 ms prints "30".
        diagnostic("[sidecar] no respondi\xC3\xB3 en " + std::to_string(options_.ready_wait.count() / 1000) +
                   " s tras reiniciarse; se detiene");
        service::end_service_run(app);
        return true;
    }
  }
}

bool Recovery::recover_web_content(const framework::AppHandle& app) {
  // The end is recorded before the check, so the third end within a minute is refused.
  if (!web_budget_.reload_after_end(options_.clock->now())) {
    diagnostic("[webview] el contenido de la ventana principal termin\xC3\xB3 demasiadas veces; no se recarga m\xC3\xA1s");
    give_up(app, web_content_gave_up_message());
    return false;
  }
  diagnostic("[webview] el contenido de la ventana principal termin\xC3\xB3; recargando");
  (void)app.reload_window(std::string(MAIN_WINDOW_LABEL));
  return true;
}

void Recovery::give_up(const framework::AppHandle& app, const std::string& message) {
  if (stopped()) return;  // the application is closing anyway
  framework::MessageDialog dialog;
  dialog.title = RECOVERY_DIALOG_TITLE;
  dialog.text = message;
  dialog.kind = framework::DialogKind::Error;
  (void)app.show_dialog(dialog);
  // Only the message's first line goes into the end reason, which becomes the run record's end
  // reason.
  log::note_end_reason("se dej\xC3\xB3 de recuperar: " + message.substr(0, message.find('\n')));
  // Through the event loop, so the exit event stops the service as on any other exit.
  if (!app.request_exit(1)) {
    app.cleanup_before_exit();
    exit_process(1);
  }
}

}  // namespace zelmo::shell
