#include "service/launch.hpp"

#include "platform/child_process.hpp"
#include "platform/fatal.hpp"
#include "platform/thread_name.hpp"
#include "platform/user_folders.hpp"
#include "service/service_environment.hpp"
#include "service/service_executable.hpp"
#include "service/service_process.hpp"
#include "service/service_restart.hpp"
#include "service/service_run_record.hpp"

#include <system_error>
#include <thread>

namespace zelmo::service {
namespace {

// A shell ended without stopping its service (killed outright, a crash) may have left it
// holding the port; it goes before this run's service starts.
void end_service_left_behind(const std::filesystem::path& record_file, const RelayOutput& output) {
  const auto left = end_leftover_service(record_file);
  const auto say = [&](const std::string& line) {
    if (output.standard_error) output.standard_error("[sidecar] " + line + "\n");
  };
  if (!left) {
    say("no se pudo terminar el servicio que dej\xC3\xB3 una ejecuci\xC3\xB3n anterior: " + left.error().message);
  } else if (*left == LeftoverService::Ended) {
    say("terminado el servicio que dej\xC3\xB3 una ejecuci\xC3\xB3n anterior de Zelmo POS");
  } else if (*left == LeftoverService::ShellStillRuns) {
    say("el servicio anotado pertenece a otra ventana de Zelmo POS que sigue abierta; no se toca");
  }
}

}  // namespace

Result<void> launch_service(framework::AppHandle app, const DataLocations& locations, const Secretos& secrets,
                            StartupBody startup) {
  const auto shell = ZELMO_TRY(platform::executable_path());
  const auto executable = ZELMO_TRY(service_executable_path(shell, app.configuration().target.os));
  return launch_service_executable(std::move(app), executable, locations, secrets, std::move(startup));
}

Result<void> launch_service_executable(framework::AppHandle app, const std::filesystem::path& executable,
                                       const DataLocations& locations, const Secretos& secrets, StartupBody startup,
                                       RelayOutput output) {
  const auto variables = service_environment(locations, secrets, app.configuration().identity.version.text());
  if (auto carried = check_environment_values(variables); !carried) return carried;
  platform::SpawnRequest request{
      .executable = executable,
      .arguments = {},
      .working_directory = locations.resource_directory,
      .environment = merge_environment(platform::current_environment(), variables),
  };
  if (!locations.service_record_file.empty()) end_service_left_behind(locations.service_record_file, output);
  auto spawned = ZELMO_TRY(platform::spawn_child(request));

  auto slot = std::make_shared<ServiceProcessSlot>();
  slot->request = std::move(request);
  slot->output = std::move(output);
  slot->record_file = locations.service_record_file;
  slot->recent_output = std::make_shared<RecentOutput>();
  auto recent_output = slot->recent_output;
  auto service_exited = start_service_run(*slot, std::move(spawned));

  if (!app.state().manage<ServiceProcessSlot>(slot)) {
    // Launched once per run: a second service would have no slot to be stopped from.
    // Dropping `slot` kills this one and joins its threads.
    return fail("the local service has already been launched");
  }

  try {
    std::thread([startup = std::move(startup), app, recent_output = std::move(recent_output),
                 service_exited = std::move(service_exited)]() mutable {
      // It runs the readiness wait and then the update flow; its end is the flow's end.
      platform::name_this_thread("zelmo-startup");
      startup(std::move(app), std::move(recent_output), std::move(service_exited));
    }).detach();
  } catch (const std::system_error& error) {
    fatal(std::string("unable to start the startup thread: ") + error.what());
  }
  return {};
}

void stop_service(framework::AppHandle app) {
  const auto slot = app.state().try_get<ServiceProcessSlot>();
  if (!slot) return;
  std::optional<ServiceProcess> process;
  {
    std::scoped_lock lock(slot->mutex);
    slot->stopped = true;
    process = std::move(slot->process);
    slot->process.reset();
  }
  // Told before the kill: the end the kill brings about is this stop, not a fall the
  // recovery should answer with a restart.
  slot->runs->stopped();
  if (process) terminate_service_process(std::move(*process));
  // Stopped as it should be: nothing is left for the next start to end.
  if (!slot->record_file.empty()) remove_service_run_record(slot->record_file);
}

}  // namespace zelmo::service
