#pragma once
// How each run of the shell went, said twice: a start line and an end line in the log file
// (not on the console), and
// the record of the last start kept in the state folder (last-start.json) for
// `zelmo-pos --status`: when it started, whether it reached its main window or why not, and
// how and with which exit code it ended. A run killed outright leaves a record without an end.

#include "config/shell_configuration.hpp"
#include "framework/run_event.hpp"

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zelmo::shell {

inline constexpr std::string_view LAST_START_FILE_NAME = "last-start.json";

struct LastStart {
  std::string version;
  long long pid = 0;
  std::chrono::sys_seconds started{};
  std::string result;  // "arrancando", "ventana principal abierta" or "fall\xC3\xB3 al arrancar: …"
  std::optional<std::chrono::sys_seconds> ended;
  std::optional<int> exit_code;
  std::string end_reason;
};

// $XDG_STATE_HOME (else ~/.local/state) / <identifier> / last-start.json.
std::optional<std::filesystem::path> last_start_file(std::string_view identifier);

// The kept record, or none when there is none or it can't be read.
std::optional<LastStart> read_last_start(const std::filesystem::path& file);
std::string last_start_json(const LastStart& record);

// The record in one line for a person: "2026-12-17T08:00:00Z, versión 1.4.2: ventana principal
// abierta; terminó con código 0 (cerrado por el usuario)".
std::string last_start_text(const LastStart& record);

// The end line's reason for a loop that ended for `cause`, with nothing else noted.
std::string exit_cause_text(const framework::ExitCause& cause);

// Once the log is open, in the run that is the session's shell: writes the start line,
// records the start, and arranges for the end line and the record's end when the process ends.
void begin_run_record(const config::ShellConfiguration& configuration, const std::vector<std::string>& arguments);
// The main window was asked for: the start has succeeded.
void note_main_window_reached();
// The start failed; `why` is what the person was told (its first line is kept).
void note_start_failed(std::string_view why);
// The window loop has ended for `cause`. A requested end keeps the reason noted before it.
void note_loop_end(const framework::ExitCause& cause);

}  // namespace zelmo::shell
