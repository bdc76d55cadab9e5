#include "update/schedule/background_updates.hpp"

#include "framework/user_idle_time.hpp"
#include "platform/fatal.hpp"
#include "platform/local_clock.hpp"
#include "platform/random.hpp"
#include "platform/thread_name.hpp"
#include "update/schedule/check_timing.hpp"
#include "update/update_state.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <system_error>

namespace zelmo::update {
namespace {

// How often the window and the idle time are looked at while an update waits for them.
std::chrono::milliseconds install_poll_period(std::chrono::seconds idle_needed) {
  return std::clamp<std::chrono::milliseconds>(idle_needed / 4, std::chrono::seconds(1), std::chrono::seconds(30));
}

// Built piece by piece: mingw's GCC 12 takes chained temporaries here for overlapping copies.
std::string two_digits(long long value) {
  std::string text = std::to_string(value);
  if (value < 10) text.insert(text.begin(), '0');
  return text;
}

// "HH:MM" of a time of day; a time past midnight goes on into the next day.
std::string clock_text(std::chrono::minutes minute_of_day) {
  const long long minutes = ((minute_of_day.count() % (24 * 60)) + 24 * 60) % (24 * 60);
  std::string text = two_digits(minutes / 60);
  text += ':';
  text += two_digits(minutes % 60);
  return text;
}

double random_unit() {
  std::array<unsigned char, 4> bytes{};
  // Without the random source every till waits the plain interval; nothing else changes.
  if (!platform::fill_random(bytes)) return 0.5;
  std::uint32_t value = 0;
  for (const unsigned char byte : bytes) value = (value << 8) | byte;
  return static_cast<double>(value) / 4294967295.0;
}

}  // namespace

BackgroundSteps default_background_steps() {
  BackgroundSteps steps;
  steps.idle_time = framework::user_idle_time;
  steps.minute_of_day = [] { return platform::local_minute_of_day(std::chrono::system_clock::now()); };
  steps.unit_random = random_unit;
  return steps;
}

std::string waiting_update_title(std::string_view title, std::string_view version) {
  std::string text(title);
  text.append(" \xE2\x80\x94 actualizaci\xC3\xB3n ").append(version).append(" pendiente");
  return text;
}

bool install_is_due(const std::optional<policy::InstallWindow>& window, const Result<std::chrono::minutes>& minute_of_day,
                    const std::optional<std::chrono::milliseconds>& idle_time, std::chrono::seconds idle_needed) {
  if (!window || !minute_of_day || !idle_time) return false;
  return inside_install_window(*window, *minute_of_day) && *idle_time >= idle_needed;
}

void start_background_updates(const framework::AppHandle& app, BackgroundSchedule schedule, BackgroundSteps steps) {
  auto updates = std::make_shared<BackgroundUpdates>(std::move(schedule), std::move(steps));
  if (!app.state().manage<BackgroundUpdates>(updates)) return;
  updates->start(app);
}

void stop_background_updates(const framework::AppHandle& app) {
  if (const auto updates = app.state().try_get<BackgroundUpdates>()) updates->stop();
}

BackgroundUpdates::BackgroundUpdates(BackgroundSchedule schedule, BackgroundSteps steps)
    : schedule_(std::move(schedule)), steps_(std::move(steps)) {}

BackgroundUpdates::~BackgroundUpdates() {
  stop();
  if (!thread_.joinable()) return;
  // The thread holds an application handle; should it drop the last one, this runs on it.
  if (thread_.get_id() == std::this_thread::get_id()) {
    thread_.detach();
  } else {
    thread_.join();
  }
}

void BackgroundUpdates::start(framework::AppHandle app) {
  try {
    thread_ = std::thread([this, app = std::move(app)] {
      platform::name_this_thread("zelmo-updates");
      run(app);
    });
  } catch (const std::system_error& error) {
    fatal(std::string("unable to start the update check thread: ") + error.what());
  }
}

void BackgroundUpdates::stop() {
  {
    std::scoped_lock lock(inbox_->mutex);
    inbox_->stopped = true;
  }
  inbox_->changed.notify_all();
}

bool BackgroundUpdates::wait_until(Clock::time_point moment) {
  std::unique_lock lock(inbox_->mutex);
  return !inbox_->changed.wait_until(lock, moment, [this] { return inbox_->stopped; });
}

std::chrono::milliseconds BackgroundUpdates::next_check_delay() {
  return jittered_check_delay(schedule_.check_interval, steps_.unit_random());
}

void BackgroundUpdates::run(const framework::AppHandle& app) {
  // The start's own check has already said why a checker can't be built; nothing to add.
  const auto checker = steps_.flow.build_checker(app.configuration(), update_caller_settings(app));
  if (!checker) return;
  auto next_check = Clock::now() + next_check_delay();
  for (;;) {
    auto wake = next_check;
    if (waiting_ && schedule_.install_window) {
      wake = std::min(wake, Clock::now() + install_poll_period(schedule_.idle_needed));
    }
    if (!wait_until(wake)) return;
    if (Clock::now() >= next_check) {
      check(app, *checker);
      next_check = Clock::now() + next_check_delay();
    }
    // The display is asked only while an update waits for the window.
    if (waiting_ && schedule_.install_window &&
        install_is_due(schedule_.install_window, steps_.minute_of_day(), steps_.idle_time(), schedule_.idle_needed)) {
      if (install_waiting(app)) return;
    }
  }
}

void BackgroundUpdates::check(const framework::AppHandle& app, const UpdateChecker& checker) {
  auto offer = steps_.flow.check(checker);
  if (!offer) {
    const bool refused = offer.error().kind == UpdateErrorKind::ManifestRefused;
    steps_.flow.write_diagnostic((refused ? "[updater] manifiesto rechazado: " : "[updater] sin comprobar (\xC2\xBFoffline?): ") +
                                 offer.error().message + "\n");
    return;
  }
  if (!offer->has_value()) {
    // The release was withdrawn (or another check already passed it over): nothing waits.
    if (waiting_) forget_waiting(app);
    return;
  }
  const bool new_version = !waiting_ || waiting_->version != (*offer)->version;
  waiting_ = std::move(**offer);
  if (new_version) note_waiting(app);
}

namespace {

// The offer that waits, kept in the updater's state folder for --update-status (none: forgotten).
void keep_for_status(const framework::AppHandle& app, const std::optional<UpdateOffer>& waiting) {
  const auto folder = update_state_folder(app.configuration().identity.identifier);
  if (!folder) return;
  const UpdateState state(*folder);
  if (waiting) {
    (void)state.keep_waiting_offer(
        WaitingOffer{waiting->version, std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now())});
  } else {
    (void)state.forget_waiting_offer();
  }
}

}  // namespace

void BackgroundUpdates::note_waiting(const framework::AppHandle& app) {
  keep_for_status(app, waiting_);
  (void)app.set_window_title(schedule_.window_label, waiting_update_title(schedule_.window_title, waiting_->version));
  std::string line = "[updater] versi\xC3\xB3n " + waiting_->version + " disponible: ";
  if (schedule_.install_window) {
    line += "se instalar\xC3\xA1 entre las ";
    line += clock_text(schedule_.install_window->start);
    line += " y las ";
    line += clock_text(schedule_.install_window->start + schedule_.install_window->length);
    line += " cuando nadie use la caja\n";
  } else {
    line += "se ofrecer\xC3\xA1 en el pr\xC3\xB3ximo arranque\n";
  }
  steps_.flow.write_diagnostic(line);
}

void BackgroundUpdates::forget_waiting(const framework::AppHandle& app) {
  waiting_.reset();
  keep_for_status(app, waiting_);
  (void)app.set_window_title(schedule_.window_label, schedule_.window_title);
}

bool BackgroundUpdates::install_waiting(const framework::AppHandle& app) {
  steps_.flow.write_diagnostic("[updater] instalando la versi\xC3\xB3n " + waiting_->version +
                               " sin preguntar: ventana de instalaci\xC3\xB3n y nadie usa la caja\n");
  const auto installed = steps_.flow.install(*waiting_);
  if (!installed) {
    steps_.flow.write_diagnostic("[updater] fallo al instalar: " + installed.error().message + "\n");
    if (installed.error().kind == UpdateErrorKind::InstallerStart) {
      // The windows are gone already: the current version starts again.
      (void)app.request_restart();
      return true;
    }
    // Found again by a later check, and tried again then.
    forget_waiting(app);
    return false;
  }
  if (installed->program.empty()) {
    (void)app.request_restart();
  } else {
    (void)app.request_restart_as(installed->program);
  }
  return true;
}

}  // namespace zelmo::update
