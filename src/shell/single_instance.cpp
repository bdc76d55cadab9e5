#include "shell/single_instance.hpp"

#include "config/shell_configuration.hpp"
#include "platform/console.hpp"
#include "platform/fatal.hpp"
#include "platform/user_folders.hpp"
#include "shell/startup.hpp"

#include <algorithm>
#include <system_error>

namespace zelmo::shell {
namespace {

const std::string LOCK_NAME = "instance.lock";
const std::string SOCKET_NAME = "instance.sock";
// How long the running shell waits for a caller's request once connected.
constexpr std::chrono::milliseconds REQUEST_WAIT{1000};
constexpr std::chrono::milliseconds RETRY_PAUSE{50};

void write_line(const std::string& text) {
  platform::console_write(platform::ConsoleStream::Error, text + "\n");
  platform::console_flush(platform::ConsoleStream::Error);
}

void serve(platform::LocalListener& listener, const std::function<void()>& present) {
  const platform::UserId me = platform::current_user();
  for (;;) {
    auto connection = listener.accept();
    if (!connection) {
      write_line("[instance] later starts can't be answered any more: " + connection.error().message);
      return;
    }
    if (!*connection) return;
    platform::LocalConnection& caller = **connection;
    if (caller.peer_user() != me) continue;
    // Nothing but the one request is acted upon; whatever else arrives is ignored.
    const auto request = caller.receive_line(PRESENT_REQUEST.size(), REQUEST_WAIT);
    if (!request || *request != PRESENT_REQUEST) continue;
    present();
    (void)caller.send(PRESENT_ANSWER);
  }
}

Result<void> hand_over(const platform::PrivateFolder& folder, std::chrono::steady_clock::time_point deadline) {
  auto running = ZELMO_TRY(platform::connect_local(folder, SOCKET_NAME));
  if (running.peer_user() != platform::current_user()) return fail("the socket is held by another user");
  ZELMO_TRY(running.send(PRESENT_REQUEST));
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
  const auto answer =
      ZELMO_TRY(running.receive_line(PRESENT_ANSWER.size(), std::max(left, std::chrono::milliseconds(200))));
  if (answer != PRESENT_ANSWER) return fail("the running shell did not answer");
  return {};
}

}  // namespace

Result<std::filesystem::path> instance_folder(std::string_view identifier) {
  if (const auto runtime = platform::user_runtime_folder()) return *runtime / identifier;
  return ZELMO_TRY(platform::user_state_folder()) / identifier / "instance";
}

SessionInstance::SessionInstance(platform::PrivateFolder folder, platform::FileLock lock,
                                 platform::LocalListener listener)
    : folder_(std::move(folder)), lock_(std::move(lock)), listener_(std::move(listener)) {}

SessionInstance::~SessionInstance() { stop(); }

void SessionInstance::answer_later_starts(std::function<void()> present) {
  try {
    thread_ = std::thread([this, present = std::move(present)] { serve(listener_, present); });
  } catch (const std::system_error& error) {
    fatal(std::string("unable to start a thread: ") + error.what());
  }
}

void SessionInstance::stop() {
  listener_.stop();
  if (thread_.joinable()) thread_.join();
  listener_.close();
  lock_.release();
}

Result<InstanceClaim> claim_session(const std::filesystem::path& folder_path, std::chrono::milliseconds patience) {
  auto folder = ZELMO_TRY(platform::PrivateFolder::open(folder_path));
  const auto deadline = std::chrono::steady_clock::now() + patience;
  for (;;) {
    auto lock = ZELMO_TRY(platform::FileLock::try_take(folder, LOCK_NAME));
    if (lock) {
      // Whatever socket is there belonged to a shell that has ended: the lock says so.
      auto listener = ZELMO_TRY(platform::LocalListener::listen(folder, SOCKET_NAME));
      return std::make_unique<SessionInstance>(std::move(folder), std::move(*lock), std::move(listener));
    }
    auto handed = hand_over(folder, deadline);
    if (handed) return HandedOver{};
    if (std::chrono::steady_clock::now() >= deadline) return NotAnswered{handed.error().message};
    std::this_thread::sleep_for(RETRY_PAUSE);
  }
}

std::unique_ptr<SessionInstance> claim_session_or_hand_over(std::string_view identifier) {
  auto folder = instance_folder(identifier);
  auto claim = folder ? claim_session(*folder) : Result<InstanceClaim>(std::unexpected(folder.error()));
  if (!claim) {
    write_line("[instance] starting without the one-shell-per-session lock: " + claim.error().message);
    return nullptr;
  }
  if (std::holds_alternative<HandedOver>(*claim)) exit_process(0);
  if (const auto* silent = std::get_if<NotAnswered>(&*claim)) {
    write_line("[instance] Zelmo POS is already running but did not answer: " + silent->reason);
    exit_process(1);
  }
  return std::move(std::get<std::unique_ptr<SessionInstance>>(*claim));
}

void present_shell_window(const framework::AppHandle& app) {
  if (app.present_window(std::string(MAIN_WINDOW_LABEL))) return;
  (void)app.present_window(std::string(config::SPLASH_WINDOW_LABEL));
}

void answer_later_starts(framework::AppHandle app, std::unique_ptr<SessionInstance> instance) {
  if (!instance) return;
  std::shared_ptr<SessionInstance> kept(std::move(instance));
  kept->answer_later_starts([app] { present_shell_window(app); });
  app.state().manage(std::move(kept));
}

void stop_answering_later_starts(const framework::AppHandle& app) {
  if (const auto instance = app.state().try_get<SessionInstance>()) instance->stop();
}

}  // namespace zelmo::shell
