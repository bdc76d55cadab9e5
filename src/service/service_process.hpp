#pragma once
// The running service's handle and the application state that holds it.

#include "platform/child_process.hpp"
#include "platform/process_identity.hpp"
#include "platform/unique_fd.hpp"
#include "service/relay.hpp"
#include "service/service_runs.hpp"
#include "service/service_state.hpp"
#include "service/service_watch.hpp"

#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>

namespace zelmo::service {

struct ServiceProcess {
  std::shared_ptr<platform::ChildProcess> child;
  UniqueFd stdin_pipe;  // stays open, carrying nothing, until the service is stopped
};

// Registered once per run from launch until exit, when stop_service empties it. Besides
// the handle it owns the threads watching the service, so they have an owner with a
// defined end: the slot joins them when the application's state goes away. It also keeps
// what a restart needs; a restart starts the service under the lock and only while
// `stopped` is false, so a service started again is always one stop_service can reach.
class ServiceProcessSlot {
 public:
  ServiceProcessSlot() = default;
  ServiceProcessSlot(const ServiceProcessSlot&) = delete;
  ServiceProcessSlot& operator=(const ServiceProcessSlot&) = delete;
  // A service still in the slot is killed first, so joining its watch can't hang.
  ~ServiceProcessSlot();

  std::mutex mutex;
  std::optional<ServiceProcess> process;
  bool stopped = false;  // set by stop_service; nothing starts the service after it
  // How the service was started (its environment carries the secrets; kept in memory only),
  // where its output goes and the recent lines its runs share.
  platform::SpawnRequest request;
  RelayOutput output = RelayOutput::console();
  std::shared_ptr<RecentOutput> recent_output;
  std::shared_ptr<ServiceRuns> runs = std::make_shared<ServiceRuns>();
  // Where each run is recorded for the next start, should this shell end without stopping
  // it ("": not recorded), and this shell as the record names it.
  std::filesystem::path record_file;
  std::optional<platform::ProcessIdentity> shell;
  ServiceWatch watch;  // the current run's threads
};

// Kills the process (SIGKILL; an ended one is no error) and closes its standard input. Does
// not wait: the waiter thread reaps it.
void terminate_service_process(ServiceProcess process);

}  // namespace zelmo::service
