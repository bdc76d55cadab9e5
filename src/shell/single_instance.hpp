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
#include <vector>

namespace zelmo::shell {

// The whole conversation: one fixed request, one fixed answer.
inline constexpr std::string_view PRESENT_REQUEST = "present\n";
inline constexpr std::string_view PRESENT_ANSWER = "presented\n";
// How long a later start keeps trying to reach a shell that is starting or ending.
inline constexpr std::chrono::milliseconds HAND_OVER_PATIENCE{1500};
// How long the running shell gives its UI thread to present the window before it leaves
// the later start without an answer: a shell whose UI is stuck must not swallow starts.
inline constexpr std::chrono::milliseconds PRESENT_BOUND{5000};
// How long a later start waits for the answer to its request; longer than PRESENT_BOUND,
// so a shell that is slow but alive is not taken for a stuck one.
inline constexpr std::chrono::milliseconds ANSWER_WAIT = PRESENT_BOUND + std::chrono::milliseconds(2000);

// Where the lock may live, in the order tried: $XDG_RUNTIME_DIR/<identifier> when that
// folder can be used (see platform::user_runtime_folder), then
// $XDG_STATE_HOME/<identifier>/instance.
std::vector<std::filesystem::path> instance_folders(std::string_view identifier);

// Brings the window up on the UI thread and calls `presented` once that is done, from
// whichever thread did it; a UI that is stuck never calls it.
using PresentRequest = std::function<void(std::function<void()> presented)>;

// This process is the session's shell: it holds the lock until it ends.
class SessionInstance {
 public:
  SessionInstance(platform::PrivateFolder folder, platform::FileLock lock, platform::LocalListener listener);
  ~SessionInstance();
  SessionInstance(const SessionInstance&) = delete;
  SessionInstance& operator=(const SessionInstance&) = delete;

  // Answers later starts from a thread of its own: each one's request calls `present`,
  // and the answer goes back once it reports the window presented. Without that report
  // within `bound`, the caller gets no answer (and says so itself).
  void answer_later_starts(PresentRequest present, std::chrono::milliseconds bound = PRESENT_BOUND);
  // The same, for a `present` that has presented the window when it returns.
  void answer_later_starts(std::function<void()> present);
  // Stops answering, joins that thread and gives the lock up. Called as the shell ends (its
  // service already stopped), so a start made from now on, a restart of this shell among
  // them, becomes the session's shell instead of waiting for this one to be gone.
  void stop();

  // What the answering thread and the present reports share; outlives the instance when a
  // stuck UI reports late.
  struct PresentReports;

 private:
  platform::PrivateFolder folder_;
  platform::FileLock lock_;
  platform::LocalListener listener_;
  std::shared_ptr<PresentReports> reports_;
  std::thread thread_;
};

struct HandedOver {};
struct NotAnswered {
  std::string reason;
  long running_process = 0;  // the running shell's process id; 0 when unknown
};
using InstanceClaim = std::variant<std::unique_ptr<SessionInstance>, HandedOver, NotAnswered>;

// Takes the lock in `folder` and listens, or asks the shell holding it to present its
// window, waiting at most `answer_wait` for the answer. Tries again until `patience` has
// passed, for a shell that is just starting or ending. An error means the folder, lock or
// socket can't be used at all.
Result<InstanceClaim> claim_session(const std::filesystem::path& folder,
                                    std::chrono::milliseconds patience = HAND_OVER_PATIENCE,
                                    std::chrono::milliseconds answer_wait = ANSWER_WAIT);

// The claim for this user's session, in the first of instance_folders that can be used.
Result<InstanceClaim> claim_user_session(std::string_view identifier,
                                         std::chrono::milliseconds patience = HAND_OVER_PATIENCE);

// For the process entry, right after the claim: a start that handed over ends here with 0,
// before it opens anything else, the log included.
void end_if_handed_over(const Result<InstanceClaim>& claim);
// For the process entry, once the log is open, so its line reaches the log too: when the
// running shell did not answer, says so and ends with 1. When no lock could be had at all
// the shell still starts (a line says why) and null is returned.
std::unique_ptr<SessionInstance> session_instance_or_end(Result<InstanceClaim> claim);

// What a present request does: the main window if it exists, else the splash window.
void present_shell_window(const framework::AppHandle& app);

// What a present request does, with the report once the UI thread has done it (at once
// when there is no window to present).
void present_shell_window(const framework::AppHandle& app, std::function<void()> presented);

// Keeps `instance` in the application's state and answers later starts by presenting
// this shell's window; stop_answering_later_starts (at the exit event) ends that.
void answer_later_starts(framework::AppHandle app, std::unique_ptr<SessionInstance> instance,
                         std::chrono::milliseconds bound = PRESENT_BOUND);
void stop_answering_later_starts(const framework::AppHandle& app);

}  // namespace zelmo::shell
