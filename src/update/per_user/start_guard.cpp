#include "update/per_user/start_guard.hpp"

#include "platform/boot_identity.hpp"
#include "platform/console.hpp"
#include "platform/detached_process.hpp"
#include "platform/process_identity.hpp"
#include "platform/user_folders.hpp"
#include "update/build_target.hpp"
#include "update/per_user/install_command.hpp"
#include "update/per_user/leftovers.hpp"
#include "update/per_user/probation.hpp"
#include "update/per_user/self_check.hpp"
#ifdef _WIN32
#include "framework/window_self_check.hpp"
#endif

#include <chrono>

namespace zelmo::update {
namespace {

using per_user::InstallRoot;
using per_user::ProbationRecord;

// How long the log may take to write what it holds before the process is replaced.
constexpr std::chrono::milliseconds LOG_FINISH_BOUND{500};

void write_line(const std::string& line) {
  platform::console_write(platform::ConsoleStream::Error, line);
  platform::console_flush(platform::ConsoleStream::Error);
}

// The install root and the version this shell runs from it, when it does.
struct RunningInstall {
  InstallRoot root;
  std::string version;
};

std::optional<RunningInstall> running_install() {
  auto root = per_user::user_install_root();
  const auto executable = platform::executable_path();
  if (!root || !executable) return std::nullopt;
  auto version = per_user::version_running_from(*root, *executable);
  if (!version) return std::nullopt;
  return RunningInstall{std::move(*root), std::move(*version)};
}

std::optional<ProbationRecord> probation_of(const RunningInstall& install) {
  auto record = per_user::read_probation(install.root);
  if (!record || record->version != install.version) return std::nullopt;
  return record;
}

// Whether `pid` is another live shell of this same program (a start still under way).
bool is_other_live_shell(long pid, long own_pid) {
  if (pid <= 0 || pid == own_pid) return false;
  const auto other = platform::identify_process(static_cast<int>(pid));
  const auto executable = platform::executable_path();
  return other && *other && !(*other)->image.empty() && executable && (*other)->image == *executable;
}

}  // namespace

std::optional<int> run_install_command_if_asked(const config::ShellConfiguration& configuration,
                                                const std::vector<std::string>& arguments) {
  if (arguments.size() > 1 && arguments[1] == per_user::SELF_CHECK_OPTION) {
#ifdef _WIN32
    // The installer put the program in place; what is left to prove is the web engine.
    return framework::run_window_self_check(configuration);
#else
    return per_user::run_self_check(configuration.identity.version.text());
#endif
  }
  if (arguments.size() <= 1 || arguments[1] != per_user::INSTALL_OPTION) return std::nullopt;
#ifdef _WIN32
  // The program folder with its versions and links is the Linux way of installing for one
  // user; on Windows the NSIS installer does that.
  (void)configuration;
  write_line("zelmo-pos " + std::string(per_user::INSTALL_OPTION) + ": on Windows, Zelmo POS is installed by its installer\n");
  return 2;
#else
  if (const auto refusal = per_user::install_refusal(installer_kind_name(configuration.target.installer_kind))) {
    write_line(*refusal);
    return 2;
  }
  return per_user::run_install_command(configuration.identity.version.text(), arguments);
#endif
}

void judge_earlier_start(const std::vector<std::string>& arguments) {
  const auto install = running_install();
  if (!install) return;
  // Only one shell of the session gets here: no install of this session is under way.
  per_user::clear_leftovers(install->root);
  const auto pending = per_user::read_probation(install->root);
  if (pending && pending->previous == install->version && install->root.current_version() == pending->version) {
    // The launcher started this, the version the new one replaced, because the new one
    // failed its self-check: it cannot even be loaded.
    if (auto rolled_back = per_user::roll_back(install->root, *pending); !rolled_back) {
      write_line("[updater] no se pudo volver a la versi\xC3\xB3n " + pending->previous + ": " +
                 rolled_back.error().message + "\n");
      return;
    }
    write_line(per_user::rollback_line(*pending, "no se puede cargar"));
    return;
  }
  auto record = probation_of(*install);
  if (!record) return;
  const long own_pid = platform::current_process_id();

  const std::string boot = platform::boot_identifier();
  if (record->stage == ProbationRecord::Stage::Started && !is_other_live_shell(record->pid, own_pid) &&
      !record->boot.empty() && !boot.empty() && record->boot != boot) {
    // The machine went down during that start (a power cut, a restart): not the version's fault.
    write_line("[updater] el primer arranque de la versi\xC3\xB3n " + record->version +
               " se interrumpi\xC3\xB3 al apagarse el equipo; sigue a prueba\n");
    record->stage = ProbationRecord::Stage::Installed;
  }
  if (record->stage == ProbationRecord::Stage::Installed) {
    record->stage = ProbationRecord::Stage::Started;
    record->pid = own_pid;
    record->boot = boot;
    if (auto written = per_user::write_probation(install->root, *record); !written)
      write_line("[updater] no se pudo anotar el primer arranque de " + record->version + ": " +
                 written.error().message + "\n");
    return;
  }
  if (is_other_live_shell(record->pid, own_pid)) return;

  // The first start of this version ended before its main window: a crash or a kill.
  if (auto rolled_back = per_user::roll_back(install->root, *record); !rolled_back) {
    write_line("[updater] no se pudo volver a la versi\xC3\xB3n " + record->previous + ": " +
               rolled_back.error().message + "\n");
    per_user::clear_probation(install->root);
    return;
  }
  write_line(per_user::rollback_line(*record, "su primer arranque termin\xC3\xB3 antes de tiempo"));
  const std::vector<std::string> rest(arguments.empty() ? arguments.end() : arguments.begin() + 1, arguments.end());
  // What was written so far reaches the log before this process becomes the other version;
  // the log stays open, for the lines that follow when that fails.
  platform::flush_console_copy(LOG_FINISH_BOUND);
  const auto replaced = platform::replace_process(install->root.current_shell().string(), rest);
  write_line("[updater] no se pudo iniciar la versi\xC3\xB3n " + record->previous + ": " + replaced.error().message +
             "\n");
}

bool roll_back_failed_start(const framework::AppHandle& app) {
  const auto install = running_install();
  if (!install) return false;
  const auto record = probation_of(*install);
  if (!record) return false;
  if (auto rolled_back = per_user::roll_back(install->root, *record); !rolled_back) {
    write_line("[updater] no se pudo volver a la versi\xC3\xB3n " + record->previous + ": " +
               rolled_back.error().message + "\n");
    per_user::clear_probation(install->root);
    return false;
  }
  write_line(per_user::rollback_line(*record, "no arranc\xC3\xB3"));
  return app.request_restart_as(install->root.current_shell().string()).has_value();
}

void note_interrupted_start() {
  const auto install = running_install();
  if (!install) return;
  auto record = probation_of(*install);
  if (!record || record->stage != ProbationRecord::Stage::Started || record->pid != platform::current_process_id()) return;
  // Closed by the user or ended by the session before its main window: not a failure of the
  // version, so its next start is a first start again.
  record->stage = ProbationRecord::Stage::Installed;
  record->pid = 0;
  record->boot.clear();
  if (auto written = per_user::write_probation(install->root, *record); !written)
    write_line("[updater] no se pudo anotar el arranque interrumpido de " + record->version + ": " +
               written.error().message + "\n");
}

void confirm_start() {
  const auto install = running_install();
  if (install && probation_of(*install)) per_user::clear_probation(install->root);
}

bool is_rejected_offer(std::string_view version, std::string_view signature) {
  const auto install = running_install();
  if (!install) return false;
  const auto rejected = per_user::read_rejection(install->root);
  return rejected && rejected->covers(version, signature);
}

}  // namespace zelmo::update
