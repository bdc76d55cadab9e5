#pragma once
// One shell per user session. The first start holds the session's lock and answers later
// starts on a local socket beside it; a later start asks it to present its window and
// ends, before it touches the display, the data folder, the secrets or the service.

#include "framework/app_handle.hpp"
#include "platform/error.hpp"
#include "platform/session_channel.hpp"

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <variant>

namespace zelmo::shell {

// The whole conversation: one fixed request, one fixed answer.
inline constexpr std::string_view PRESENT_REQUEST = "present\n";
inline constexpr std::string_view PRESENT_ANSWER = "presented\n";
// How long a later start keeps trying to reach a shell that is starting or ending.
inline constexpr std::chrono::milliseconds HAND_OVER_PATIENCE{1500};

// $XDG_RUNTIME_DIR/<identifier>, else $XDG_STATE_HOME/<identifier>/instance.
Result<std::filesystem::path> instance_folder(std::string_view identifier);

// This process is the session's shell: it holds the lock until it ends.
class SessionInstance {
 public:
  SessionInstance(platform::PrivateFolder folder, platform::FileLock lock, platform::LocalListener listener);
  ~SessionInstance();
  SessionInstance(const SessionInstance&) = delete;
  SessionInstance& operator=(const SessionInstance&) = delete;

  // Answers later starts from a thread of its own: each one's request calls `present`.
  void answer_later_starts(std::function<void()> present);
  // Stops answering, joins that thread and gives the lock up. Called as the shell ends (its
  // service already stopped), so a start made from now on, a restart of this shell among
  // them, becomes the session's shell instead of waiting for this one to be gone.
  void stop();

 private:
  platform::PrivateFolder folder_;
  platform::FileLock lock_;
  platform::LocalListener listener_;
  std::thread thread_;
};

struct HandedOver {};
struct NotAnswered {
  std::string reason;
};
using InstanceClaim = std::variant<std::unique_ptr<SessionInstance>, HandedOver, NotAnswered>;

// Takes the lock in `folder` and listens, or asks the shell holding it to present its
// window. Tries again until `patience` has passed, for a shell that is just starting or
// ending. An error means the folder, lock or socket can't be used at all.
Result<InstanceClaim> claim_session(const std::filesystem::path& folder,
                                    std::chrono::milliseconds patience = HAND_OVER_PATIENCE);

// For the process entry: the claim for this user's session. After a hand-over the process
// ends here with 0; when the running shell did not answer, with 1. When no lock can be
// had at all the shell still starts (a line says why) and null is returned.
std::unique_ptr<SessionInstance> claim_session_or_hand_over(std::string_view identifier);

// What a present request does: the main window if it exists, else the splash window.
void present_shell_window(const framework::AppHandle& app);

// Keeps `instance` in the application's state and answers later starts by presenting
// this shell's window; stop_answering_later_starts (at the exit event) ends that.
void answer_later_starts(framework::AppHandle app, std::unique_ptr<SessionInstance> instance);
void stop_answering_later_starts(const framework::AppHandle& app);

}  // namespace zelmo::shell
