#include "service/service_restart.hpp"

#include "service/service_run_record.hpp"

namespace zelmo::service {

namespace {

// Records the run for the next start; a till whose state folder can't be written still runs.
void record_run(ServiceProcessSlot& slot, const platform::ChildProcess& child) {
  if (slot.record_file.empty()) return;
  auto recorded = [&]() -> Result<void> {
    if (!slot.shell) slot.shell = ZELMO_TRY(platform::identify_this_process());
    const auto service = ZELMO_TRY(platform::identify_process(child.pid()));
    if (!service) return fail("the service ended at once");
    return write_service_run_record(slot.record_file, ServiceRunRecord{*service, *slot.shell});
  }();
  if (!recorded && slot.output.standard_error) {
    slot.output.standard_error("[sidecar] no se pudo anotar el servicio en marcha: " + recorded.error().message + "\n");
  }
}

}  // namespace

std::shared_ptr<ServiceExited> start_service_run(ServiceProcessSlot& slot, platform::SpawnedChild spawned) {
  record_run(slot, *spawned.process);
  auto service_exited = std::make_shared<ServiceExited>(false);
  slot.watch.start_producers(spawned.process, std::move(spawned.stdout_pipe), std::move(spawned.stderr_pipe));
  slot.watch.start_relay(slot.recent_output, service_exited, slot.output, [runs = slot.runs] { runs->run_ended(); });
  if (slot.process) terminate_service_process(std::move(*slot.process));  // the ended run's handle
  slot.process = ServiceProcess{std::move(spawned.process), std::move(spawned.stdin_pipe)};
  return service_exited;
}

Result<std::optional<std::shared_ptr<ServiceExited>>> restart_service(const framework::AppHandle& app) {
  const auto slot = app.state().try_get<ServiceProcessSlot>();
  if (!slot) return fail("the local service was never launched");
  ServiceWatch ended_run;
  {
    std::scoped_lock lock(slot->mutex);
    if (slot->stopped) return std::nullopt;
    ended_run = std::exchange(slot->watch, ServiceWatch{});
  }
  // Its threads have delivered everything and are ending; joined without the lock, since
  // the relay's last act tells of the end.
  ended_run = ServiceWatch{};

  std::scoped_lock lock(slot->mutex);
  // Checked again under the same lock as the start: stop_service either ran before (and
  // nothing starts) or runs after (and finds the new service in the slot).
  if (slot->stopped) return std::nullopt;
  auto spawned = ZELMO_TRY(platform::spawn_child(slot->request));
  return start_service_run(*slot, std::move(spawned));
}

bool observe_service(const framework::AppHandle& app, ServiceRuns::Observer observer) {
  const auto slot = app.state().try_get<ServiceProcessSlot>();
  if (!slot) return false;
  slot->runs->observe(std::move(observer));
  return true;
}

void end_service_run(const framework::AppHandle& app) {
  const auto slot = app.state().try_get<ServiceProcessSlot>();
  if (!slot) return;
  std::scoped_lock lock(slot->mutex);
  if (slot->process && slot->process->child) slot->process->child->kill();
}

}  // namespace zelmo::service
