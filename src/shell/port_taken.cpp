/*
 * Works out whether the service's port is held by another program and reports it. The same holder
 * check serves the readiness wait and the note written once the wait gives PortTaken.
 */
#include "shell/port_taken.hpp"

#include "platform/console.hpp"
#include "platform/tcp_stream.hpp"
#include "service/recent_output.hpp"
#include "service/service_port.hpp"

namespace zelmo::shell {

PortHolderCheck service_holder_check(const framework::AppHandle& app, std::string_view address) {
  const auto target = parse_ipv4_socket_address(address);
  // An address that doesn't parse gives an empty check, which makes note_port_taken return false.
  if (!target) return {};
  // Captures `app` and the port by value, so the check outlives this call.
  return [app, port = target->port]() { return service::service_port_holder(app, port); };
}

std::string port_taken_line(std::string_view address, std::optional<int> pid) {
  std::string line = "El puerto ";
  line += address;
  line += " est\xC3\xA1 ocupado por otro programa";
  if (pid) line += " (pid " + std::to_string(*pid) + ")";
  return line + ".";
}

bool note_port_taken(const framework::AppHandle& app, service::RecentOutput& recent_output, std::string_view address) {
  const auto check = service_holder_check(app, address);
  if (!check) return false;
  const auto holder = check();
  // An unknown holder, or one that is Ours or Nobody, is no conflict.
  if (!holder || holder->kind != platform::PortHolderKind::AnotherOne) return false;
  const auto line = port_taken_line(address, holder->other_pid);
  platform::console_write(platform::ConsoleStream::Error, "[sidecar] " + line + "\n");
  platform::console_flush(platform::ConsoleStream::Error);
  // Added to the recent output as well, so the failure report carries the line.
  service::append_recent_output(recent_output, line);
  return true;
}

}  // namespace zelmo::shell
