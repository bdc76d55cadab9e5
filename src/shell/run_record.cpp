/*
 * Keeps this run's last-start record as a private JSON file and updates it as the run reaches its
 * main window, fails, or ends, with the record itself guarded by one mutex. begin_run_record must
 * come first: it fixes the file path, writes the initial record and registers last_words, which
 * fills in the end when the process ends. The same file is read back and turned into one line of
 * text for a person, and the loop's exit cause becomes the end reason when nothing else was noted.
 */
#include "shell/run_record.hpp"

#include "log/end_reason.hpp"
#include "log/run_lines.hpp"
#include "platform/console.hpp"
#include "platform/durable_files.hpp"
#include "platform/fatal.hpp"
#include "platform/process_identity.hpp"
#include "platform/user_folders.hpp"
#include "update/rfc3339.hpp"

#include <nlohmann/json.hpp>

#include <csignal>
#include <mutex>

namespace zelmo::shell {
namespace {

using json = nlohmann::json;

// Bounds how much of the file read_last_start reads back.
constexpr std::size_t RECORD_LIMIT_BYTES = 64 * 1024;

// This run's record, shared by the threads that note its steps and by the last words.
struct Run {
  std::mutex mutex;
  std::optional<std::filesystem::path> file;
  LastStart record;
};

// Every note_* call goes through this one instance, so all of them share one record and one file
// path.
Run& this_run() {
  // Never destroyed: the last words may come while static destructors run (exit()).
  static Run* run = new Run;
  return *run;
}

std::chrono::sys_seconds now_seconds() {
  return std::chrono::time_point_cast<std::chrono::seconds>(std::chrono::system_clock::now());
}

// Called with the run's lock held. A state folder that can't be written costs only the record.
void keep(const Run& run) {
  // No path means the state folder couldn't be found: the record then lives only in memory.
  if (!run.file) return;
  if (!platform::make_private_directory(run.file->parent_path())) return;
  (void)platform::replace_file_atomic(*run.file, last_start_json(run.record), 0600);
}

std::string first_line(std::string_view text) {
  const auto end = text.find('\n');
  return std::string(text.substr(0, end));
}

// Used only when nothing noted an end reason: no code means the process did not end through a
// normal exit path.
std::string default_reason(std::optional<int> code) {
  if (!code) return "una biblioteca termin\xC3\xB3 el proceso";
  if (*code == 70) return "fallo interno";
  if (*code == 0) return "sin motivo anotado";
  return "fallo (ver las l\xC3\xADneas anteriores)";
}

// Runs as the process ends, so any exception here is caught rather than left to escape a noexcept
// function.
void last_words(std::optional<int> code) noexcept {
  try {
    Run& run = this_run();
    std::scoped_lock lock(run.mutex);
    run.record.ended = now_seconds();
    run.record.exit_code = code;
    const auto noted = log::noted_end_reason();
    // A reason noted earlier, by a failed start, a give-up or the loop's end, wins over the guess
    // made from the code.
    run.record.end_reason = noted.empty() ? default_reason(code) : noted;
    keep(run);
    // The log's alone: the console carries what its readers are promised, the service's
    // output and the tagged lines.
    platform::console_copy_only_last(platform::ConsoleStream::Error, log::end_line(code, run.record.end_reason));
  } catch (...) {
    // Out of memory on the way out: the process ends without its last line.
  }
}

}  // namespace

// No state folder means no record at all, and every later keep does nothing.
std::optional<std::filesystem::path> last_start_file(std::string_view identifier) {
  const auto folder = platform::user_state_folder();
  if (!folder) return std::nullopt;
  return *folder / identifier / LAST_START_FILE_NAME;
}

std::string last_start_json(const LastStart& record) {
  json document = {{"version", record.version},
                   {"pid", record.pid},
                   {"started", update::format_rfc3339_utc(record.started)},
                   {"result", record.result}};
  // The three end fields appear only once the run has ended, so a run killed outright leaves a
  // record with none of them.
  if (record.ended) document["ended"] = update::format_rfc3339_utc(*record.ended);
  // An ended run with no known exit code gets an explicit null.
  if (record.ended) document["exit_code"] = record.exit_code ? json(*record.exit_code) : json(nullptr);
  if (record.ended) document["end_reason"] = record.end_reason;
  return document.dump(2) + "\n";
}

std::optional<LastStart> read_last_start(const std::filesystem::path& file) {
  const auto text = platform::read_file_if_exists(file, RECORD_LIMIT_BYTES);
  // Covers both a failed read and a missing file.
  if (!text || !*text) return std::nullopt;
  // With exceptions off, text that is not JSON parses to a discarded value, and the is_object
  // check below rejects it.
  const json document = json::parse(**text, nullptr, false);
  if (!document.is_object()) return std::nullopt;
  // A missing key or a value that is not a string reads as empty, so a partly broken record still
  // loads.
  const auto text_of = [&](const char* key) {
    const auto found = document.find(key);
    return found != document.end() && found->is_string() ? found->get<std::string>() : std::string();
  };
  LastStart record;
  record.version = text_of("version");
  if (const auto pid = document.find("pid"); pid != document.end() && pid->is_number_integer())
    record.pid = pid->get<long long>();
  const auto started = update::parse_rfc3339(text_of("started"));
  // The start time is the only field a record cannot do without.
  if (!started) return std::nullopt;
  record.started = *started;
  record.result = text_of("result");
  record.ended = update::parse_rfc3339(text_of("ended"));
  if (const auto code = document.find("exit_code"); code != document.end() && code->is_number_integer())
    record.exit_code = code->get<int>();
  record.end_reason = text_of("end_reason");
  return record;
}

std::string last_start_text(const LastStart& record) {
  std::string text = update::format_rfc3339_utc(record.started) + ", versi\xC3\xB3n " + record.version + " (pid " +
                     std::to_string(record.pid) + "): " + record.result;
  if (!record.ended) {
    text += "; sin fin anotado (sigue abierto, o termin\xC3\xB3 de golpe: colgado, matado o apagado)";
  } else {
    // Split into two literals so the hex escape ends before the following 'd', which is itself a
    // hex digit and would otherwise be read as part of the escape.
    text += "; termin\xC3\xB3 " + update::format_rfc3339_utc(*record.ended) + " con c\xC3\xB3" "digo " +
            (record.exit_code ? std::to_string(*record.exit_code) : std::string("desconocido")) + " (" +
            record.end_reason + ")";
  }
  return text;
}

std::string exit_cause_text(const framework::ExitCause& cause) {
  using Kind = framework::ExitCause::Kind;
  switch (cause.kind) {
    case Kind::LastWindowClosed:
      return "cerrado por el usuario";
    case Kind::Restart:
      return "reinicio (una actualizaci\xC3\xB3n o la vuelta a la versi\xC3\xB3n anterior)";
    case Kind::Signal:
      if (cause.signal_number == SIGTERM) return "SIGTERM (fin de la sesi\xC3\xB3n o el administrador)";
#ifdef SIGHUP
      if (cause.signal_number == SIGHUP) return "SIGHUP (fin de la sesi\xC3\xB3n)";
#endif
      if (cause.signal_number == SIGINT) return "SIGINT (Ctrl+C)";
      // Any other signal falls here.
      return "fin de la sesi\xC3\xB3n";
    case Kind::Requested:
      break;
  }
  // Requested and any kind not handled above share this text.
  return "cierre pedido por la aplicaci\xC3\xB3n";
}

void begin_run_record(const config::ShellConfiguration& configuration, const std::vector<std::string>& arguments) {
  const long long pid = platform::current_process_id();
  const auto version = configuration.identity.version.text();
  // Goes to the log only, not the console.
  platform::console_copy_only(platform::ConsoleStream::Error, log::start_line(version, pid, arguments));
  {
    Run& run = this_run();
    std::scoped_lock lock(run.mutex);
    run.file = last_start_file(configuration.identity.identifier);
    // Resets the whole record, so nothing from a record held earlier in the process survives.
    run.record = LastStart{};
    run.record.version = version;
    run.record.pid = pid;
    run.record.started = now_seconds();
    run.record.result = "arrancando";
    keep(run);
  }
  // Registered only after the first record exists, so the process end always has a record to
  // complete.
  set_last_words(last_words);
}

void note_main_window_reached() {
  Run& run = this_run();
  std::scoped_lock lock(run.mutex);
  // Only a start still in progress moves on, so a failed result is never overwritten and repeated
  // calls write nothing.
  if (run.record.result != "arrancando") return;
  run.record.result = "ventana principal abierta";
  keep(run);
}

void note_start_failed(std::string_view why) {
  Run& run = this_run();
  std::scoped_lock lock(run.mutex);
  run.record.result = "fall\xC3\xB3 al arrancar: " + first_line(why);
  // Also becomes the end reason, so last_words reports the failure instead of guessing from the
  // exit code.
  log::note_end_reason(run.record.result);
  keep(run);
}

void note_loop_end(const framework::ExitCause& cause) {
  // A requested exit keeps a reason noted earlier, such as the recovery's give-up; any other cause
  // replaces it.
  if (cause.kind == framework::ExitCause::Kind::Requested && !log::noted_end_reason().empty()) return;
  log::note_end_reason(exit_cause_text(cause));
}

}  // namespace zelmo::shell
