#include "service/service_process.hpp"

namespace zelmo::service {

void terminate_service_process(ServiceProcess process) {
  if (process.child) process.child->kill();
  process.stdin_pipe.reset();
}

ServiceProcessSlot::~ServiceProcessSlot() {
  std::optional<ServiceProcess> left;
  {
    std::scoped_lock lock(mutex);
    left = std::move(process);
    process.reset();
  }
  if (left) terminate_service_process(std::move(*left));
  // `watch` is destroyed after this body: its threads end now that the service is gone.
}

}  // namespace zelmo::service
