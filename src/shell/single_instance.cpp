#include "shell/single_instance.hpp"

#include "config/shell_configuration.hpp"
#include "platform/console.hpp"
#include "platform/fatal.hpp"
#include "platform/user_folders.hpp"
#include "shell/startup.hpp"

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <mutex>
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

std::string seconds_text(std::chrono::milliseconds time) {
  const auto tenths = (time.count() + 50) / 100;
  // Appended piece by piece: mingw's GCC 12 warns (-Wrestrict) on the chained temporaries.
  std::string text = std::to_string(tenths / 10);
  if (tenths % 10 != 0) {
    text += '.';
    text += std::to_string(tenths % 10);
  }
  text += " s";
  return text;
}

}  // namespace

struct SessionInstance::PresentReports {
  std::mutex mutex;
  std::condition_variable changed;
  std::uint64_t requested = 0;  // requests handed to the UI so far
  std::uint64_t presented = 0;  // the latest of them it reported done
  bool stopping = false;
};

namespace {

// Hands one request to the UI and waits for its report, at most `bound`, or until the
// shell stops answering. True when the window was presented.
bool present_within(const std::shared_ptr<SessionInstance::PresentReports>& reports, const PresentRequest& present,
                    std::chrono::milliseconds bound) {
  std::uint64_t request = 0;
  {
    std::scoped_lock lock(reports->mutex);
    request = ++reports->requested;
  }
  present([reports, request] {
    {
      std::scoped_lock lock(reports->mutex);
      reports->presented = std::max(reports->presented, request);
    }
    reports->changed.notify_all();
  });
  std::unique_lock lock(reports->mutex);
  return reports->changed.wait_for(lock, bound, [&] { return reports->presented >= request || reports->stopping; }) &&
         reports->presented >= request;
}

void serve(platform::LocalListener& listener, const std::shared_ptr<SessionInstance::PresentReports>& reports,
           const PresentRequest& present, std::chrono::milliseconds bound) {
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
    // The answer says the window is up: a UI that is stuck gets the caller no answer, and
    // the caller tells its user instead of ending as if the window had come.
    if (!present_within(reports, present, bound)) {
      write_line("[instance] a later start asked for the window, and the UI did not bring it up within " +
                 seconds_text(bound));
      continue;
    }
    (void)caller.send(PRESENT_ANSWER);
  }
}

Result<void> hand_over(const platform::PrivateFolder& folder, std::chrono::milliseconds answer_wait,
                       long& running_process) {
  auto running = ZELMO_TRY(platform::connect_local(folder, SOCKET_NAME));
  if (running.peer_user() != platform::current_user()) return fail("the socket is held by another user");
  running_process = running.peer_process();
  ZELMO_TRY(running.send(PRESENT_REQUEST));
  const auto answer = ZELMO_TRY(running.receive_line(PRESENT_ANSWER.size(), answer_wait));
  if (answer != PRESENT_ANSWER) return fail("no answer within " + seconds_text(answer_wait));
  return {};
}

}  // namespace

std::vector<std::filesystem::path> instance_folders(std::string_view identifier) {
  std::vector<std::filesystem::path> folders;
  if (const auto runtime = platform::user_runtime_folder()) folders.push_back(*runtime / identifier);
  if (const auto state = platform::user_state_folder()) folders.push_back(*state / identifier / "instance");
  return folders;
}

SessionInstance::SessionInstance(platform::PrivateFolder folder, platform::FileLock lock,
                                 platform::LocalListener listener)
    : folder_(std::move(folder)),
      lock_(std::move(lock)),
      listener_(std::move(listener)),
      reports_(std::make_shared<PresentReports>()) {}

SessionInstance::~SessionInstance() { stop(); }

void SessionInstance::answer_later_starts(PresentRequest present, std::chrono::milliseconds bound) {
  try {
    thread_ = std::thread([this, present = std::move(present), bound] { serve(listener_, reports_, present, bound); });
  } catch (const std::system_error& error) {
    fatal(std::string("unable to start a thread: ") + error.what());
  }
}

void SessionInstance::answer_later_starts(std::function<void()> present) {
  answer_later_starts([present = std::move(present)](const std::function<void()>& presented) {
    present();
    presented();
  });
}

void SessionInstance::stop() {
  {
    std::scoped_lock lock(reports_->mutex);
    reports_->stopping = true;
  }
  reports_->changed.notify_all();
  listener_.stop();
  if (thread_.joinable()) thread_.join();
  listener_.close();
  lock_.release();
}

Result<InstanceClaim> claim_session(const std::filesystem::path& folder_path, std::chrono::milliseconds patience,
                                    std::chrono::milliseconds answer_wait) {
  auto folder = ZELMO_TRY(platform::PrivateFolder::open(folder_path));
  const auto deadline = std::chrono::steady_clock::now() + patience;
  long running_process = 0;
  for (;;) {
    auto lock = ZELMO_TRY(platform::FileLock::try_take(folder, LOCK_NAME));
    if (lock) {
      // Whatever socket is there belonged to a shell that has ended: the lock says so.
      auto listener = ZELMO_TRY(platform::LocalListener::listen(folder, SOCKET_NAME));
      return std::make_unique<SessionInstance>(std::move(folder), std::move(*lock), std::move(listener));
    }
    auto handed = hand_over(folder, answer_wait, running_process);
    if (handed) return HandedOver{};
    if (std::chrono::steady_clock::now() >= deadline) return NotAnswered{handed.error().message, running_process};
    std::this_thread::sleep_for(RETRY_PAUSE);
  }
}

Result<InstanceClaim> claim_user_session(std::string_view identifier, std::chrono::milliseconds patience) {
  const auto folders = instance_folders(identifier);
  if (folders.empty()) return fail("no folder for the lock: the state folder can't be determined");
  Result<InstanceClaim> claim = fail("");
  // A session folder that can't hold the lock (say, one of its entries left by another
  // user) leaves the lock to the state folder, as when there is no session folder at all.
  for (const auto& folder : folders) {
    claim = claim_session(folder, patience);
    if (claim) break;
  }
  return claim;
}

void end_if_handed_over(const Result<InstanceClaim>& claim) {
  if (claim && std::holds_alternative<HandedOver>(*claim)) exit_process(0);
}

std::unique_ptr<SessionInstance> session_instance_or_end(Result<InstanceClaim> claim) {
  if (!claim) {
    write_line("[instance] starting without the one-shell-per-session lock: " + claim.error().message);
    return nullptr;
  }
  end_if_handed_over(claim);
  if (const auto* silent = std::get_if<NotAnswered>(&*claim)) {
    const std::string process =
        silent->running_process > 0 ? " (process " + std::to_string(silent->running_process) + ")" : "";
    write_line("[instance] Zelmo POS is already running" + process + " but does not answer: " + silent->reason);
    exit_process(1);
  }
  return std::move(std::get<std::unique_ptr<SessionInstance>>(*claim));
}

void present_shell_window(const framework::AppHandle& app, std::function<void()> presented) {
  if (app.present_window(std::string(MAIN_WINDOW_LABEL), presented)) return;
  if (app.present_window(std::string(config::SPLASH_WINDOW_LABEL), presented)) return;
  // No window to bring up (the shell is between its windows, or ending): nothing waits
  // on the UI.
  if (presented) presented();
}

void present_shell_window(const framework::AppHandle& app) { present_shell_window(app, {}); }

void answer_later_starts(framework::AppHandle app, std::unique_ptr<SessionInstance> instance,
                         std::chrono::milliseconds bound) {
  if (!instance) return;
  std::shared_ptr<SessionInstance> kept(std::move(instance));
  kept->answer_later_starts(
      [app](std::function<void()> presented) { present_shell_window(app, std::move(presented)); }, bound);
  app.state().manage(std::move(kept));
}

void stop_answering_later_starts(const framework::AppHandle& app) {
  if (const auto instance = app.state().try_get<SessionInstance>()) instance->stop();
}

}  // namespace zelmo::shell
