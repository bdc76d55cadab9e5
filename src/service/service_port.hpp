#pragma once
// Whether the socket listening on the service's port belongs to the service this shell runs.

#include "framework/app_handle.hpp"
#include "platform/port_holder.hpp"

#include <cstdint>
#include <optional>

namespace zelmo::service {

// Who listens on 127.0.0.1:`port`, measured against the service now in the slot and the
// processes it started. None when there is nothing to measure against (no service was
// launched) or the system can't tell: then the answer can't be checked.
std::optional<platform::PortHolder> service_port_holder(const framework::AppHandle& app, std::uint16_t port);

}  // namespace zelmo::service
