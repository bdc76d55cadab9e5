#pragma once
// Telling the service's own listener from another program's on the service's port, and
// saying so when another program has it.

#include "framework/app_handle.hpp"
#include "service/service_state.hpp"
#include "shell/readiness_probe.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace zelmo::shell {

// The check wait_until_ready takes: who holds the port of `address` ("a.b.c.d:port"),
// measured against the service in the application's slot.
PortHolderCheck service_holder_check(const framework::AppHandle& app, std::string_view address);

// The line that says another program has the port, with its pid when known.
std::string port_taken_line(std::string_view address, std::optional<int> pid);

// When another program holds the port of `address`, adds port_taken_line to `recent_output`
// and standard error, and returns true.
bool note_port_taken(const framework::AppHandle& app, service::RecentOutput& recent_output, std::string_view address);

}  // namespace zelmo::shell
