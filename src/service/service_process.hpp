#pragma once
// The running service's handle and the application state that holds it.

#include "platform/child_process.hpp"
#include "platform/unique_fd.hpp"
#include "service/service_watch.hpp"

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
// defined end: the slot joins them when the application's state goes away.
class ServiceProcessSlot {
 public:
  ServiceProcessSlot() = default;
  ServiceProcessSlot(const ServiceProcessSlot&) = delete;
  ServiceProcessSlot& operator=(const ServiceProcessSlot&) = delete;
  // A service still in the slot is killed first, so joining its watch can't hang.
  ~ServiceProcessSlot();

  std::mutex mutex;
  std::optional<ServiceProcess> process;
  ServiceWatch watch;
};

// Kills the process (SIGKILL; an ended one is no error) and closes its standard input. Does
// not wait: the waiter thread reaps it.
void terminate_service_process(ServiceProcess process);

}  // namespace zelmo::service
