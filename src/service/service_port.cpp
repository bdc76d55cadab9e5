/*
 * Checks the listener on the service's port against the pid of the child now in the slot.
 */
#include "service/service_port.hpp"

#include "service/service_process.hpp"

namespace zelmo::service {

std::optional<platform::PortHolder> service_port_holder(const framework::AppHandle& app, std::uint16_t port) {
  const auto slot = app.state().try_get<ServiceProcessSlot>();
  if (!slot) return std::nullopt;
  int pid = 0;
  {
    std::scoped_lock lock(slot->mutex);
    if (!slot->process || !slot->process->child) {
      // Stopped: nothing of ours listens any more.
      return platform::PortHolder{};
    }
    pid = slot->process->child->pid();
  }
  auto holder = platform::loopback_port_holder(port, pid);
  if (!holder) return std::nullopt;
  return *holder;
}

}  // namespace zelmo::service
