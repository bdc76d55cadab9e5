// Process identities from /proc, and ending a process through a pidfd, so the signal
// reaches the process that was checked and never one that got its id since.
#include "platform/process_identity.hpp"

#include "platform/durable_files.hpp"
#include "platform/unique_fd.hpp"

#include <cerrno>
#include <charconv>
#include <csignal>
#include <poll.h>
#include <sstream>
#include <sys/syscall.h>
#include <unistd.h>

namespace zelmo::platform {
namespace {

namespace fs = std::filesystem;

// Reads the boot id once per process and keeps the result in a function-local static, so a failed
// first read is returned as that same failure by every later call. Trailing newlines and spaces
// are stripped before it is kept.
Result<std::string> boot_id() {
  static const Result<std::string> id = []() -> Result<std::string> {
    auto text = ZELMO_TRY(read_file_if_exists("/proc/sys/kernel/random/boot_id", 128));
    if (!text) return fail("/proc/sys/kernel/random/boot_id: missing");
    while (!text->empty() && (text->back() == '\n' || text->back() == ' ')) text->pop_back();
    return *text;
  }();
  return id;
}

// Fields 3 onwards of /proc/<pid>/stat: after the command name, which may hold anything.
std::optional<std::vector<std::string>> stat_fields(int pid) {
  // A missing file (the process is gone) and an unreadable one both give no fields, just like
  // malformed content.
  auto text = read_file_if_exists(fs::path("/proc") / std::to_string(pid) / "stat", 4096);
  if (!text || !*text) return std::nullopt;
  // The name sits in parentheses and may itself contain ") ", so only the last one can end it. For
  // example, "9 (a) b) S 1 2" leaves "S 1 2", split on whitespace.
  const auto end_of_name = (*text)->rfind(") ");
  if (end_of_name == std::string::npos) return std::nullopt;
  std::istringstream rest((*text)->substr(end_of_name + 2));
  std::vector<std::string> fields;
  for (std::string field; rest >> field;) fields.push_back(field);
  return fields;
}

// Succeeds only when all of the text is one number. "12" passes, while "12x", "" and an
// out-of-range value fail.
template <typename Number>
bool parse(const std::string& text, Number& out) {
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), out);
  return error == std::errc() && end == text.data() + text.size();
}

// Returns an empty optional for a non-positive pid, a process that has vanished, and a zombie or
// dead one. It fails only on unparsable stat content or an unreadable boot id. The boot id is
// attached so that identities taken before a reboot never match new ones.
Result<std::optional<ProcessIdentity>> identify(int pid) {
  if (pid <= 0) return std::optional<ProcessIdentity>();
  const auto fields = stat_fields(pid);
  // fields[0] is field 3 (the state): 4 the group, 5 the session, 21 the start time.
  if (!fields || fields->size() < 20) return std::optional<ProcessIdentity>();
  // A zombie or dead entry still holds the id but runs nothing, so it is treated as absent.
  if ((*fields)[0] == "Z" || (*fields)[0] == "X") return std::optional<ProcessIdentity>();
  ProcessIdentity identity;
  identity.pid = pid;
  if (!parse((*fields)[2], identity.group) || !parse((*fields)[3], identity.session) ||
      !parse((*fields)[19], identity.start_time)) {
    return fail("/proc/" + std::to_string(pid) + "/stat: unexpected content");
  }
  identity.boot_id = ZELMO_TRY(boot_id());
  std::error_code error;
  identity.image = fs::read_symlink(fs::path("/proc") / std::to_string(pid) / "exe", error);
  if (error) identity.image.clear();  // another user's, or a kernel thread
  return identity;
}

}  // namespace

Result<std::optional<ProcessIdentity>> identify_process(int pid) { return identify(pid); }

// This process always has a stat entry, so an empty identity is turned into a failure.
Result<ProcessIdentity> identify_this_process() {
  auto identity = ZELMO_TRY(identify(static_cast<int>(::getpid())));
  if (!identity) return fail("/proc/self/stat: unreadable");
  return *identity;
}

// Returns false when the process has already ended or its id now names a different process. It
// returns true once the kill is seen to finish within `bound`, and fails on any other error or
// when the process outlives `bound`.
Result<bool> end_process_if_same(const ProcessIdentity& identity, std::chrono::milliseconds bound) {
  UniqueFd handle(static_cast<int>(::syscall(SYS_pidfd_open, identity.pid, 0)));
  if (!handle) {
    if (errno == ESRCH) return false;
    return fail("process " + std::to_string(identity.pid) + ": " + errno_message(errno));
  }
  // Checked after the pidfd is held: from here the id names this process and no other.
  const auto now = ZELMO_TRY(identify(identity.pid));
  // A process other than the one described is left untouched, and the call reports false.
  if (!now || !now->same_process_as(identity)) return false;
  if (::syscall(SYS_pidfd_send_signal, handle.get(), SIGKILL, nullptr, 0) != 0) {
    if (errno == ESRCH) return false;
    return fail("process " + std::to_string(identity.pid) + ": " + errno_message(errno));
  }
  // A pidfd becomes readable once its process has ended.
  pollfd ended{handle.get(), POLLIN, 0};
  const auto deadline = std::chrono::steady_clock::now() + bound;
  for (;;) {
    // The remaining time is recomputed after each EINTR, so retries never stretch past the
    // deadline. A deadline already passed becomes a zero-timeout poll.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    const int ready = ::poll(&ended, 1, static_cast<int>(std::max<std::int64_t>(left.count(), 0)));
    if (ready > 0) return true;
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0) return fail("process " + std::to_string(identity.pid) + ": " + errno_message(errno));
    return fail("process " + std::to_string(identity.pid) + " is still running after SIGKILL");
  }
}

// Only /proc entries named by a number are tried, so "self" and similar entries are skipped.
// Processes that can't be identified are left out silently, and a directory read error ends the
// scan with whatever was found so far.
std::vector<ProcessIdentity> processes_in_group(int group) {
  std::vector<ProcessIdentity> members;
  std::error_code error;
  for (fs::directory_iterator entry("/proc", error), end; !error && entry != end; entry.increment(error)) {
    int pid = 0;
    if (!parse(entry->path().filename().string(), pid)) continue;
    auto identity = identify(pid);
    if (identity && *identity && (*identity)->group == group) members.push_back(std::move(**identity));
  }
  return members;
}

int current_process_id() { return static_cast<int>(::getpid()); }

}  // namespace zelmo::platform
