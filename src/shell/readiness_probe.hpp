#pragma once
// Decides when the local service is ready: its health answer names it.

#include "platform/port_holder.hpp"
#include "service/service_state.hpp"
#include "shell/service_address.hpp"

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace zelmo::shell {

// PortTaken: the answer named the service, but the socket it came through is another
// program's, so the service the shell started can't be serving on that port.
enum class ReadinessOutcome { Ready, ServiceEnded, TimedOut, PortTaken };

// Who holds the listening socket on the probed port, measured against the service the
// shell started. None: it can't be told, and an answer that names the service is taken.
using PortHolderCheck = std::function<std::optional<platform::PortHolder>()>;

// The exact bytes of the health request, `host` as the Host header.
std::string health_request(std::string_view host);

// Whether a health answer names the service: SERVICE_MARKER anywhere in it (status line,
// headers or body), the status not looked at.
bool answer_names_service(std::string_view answer);

// One attempt: connect, ask, read the whole answer, look for SERVICE_MARKER. Never says why
// an attempt failed. `address` is "a.b.c.d:port"; tests point it at their own listeners.
bool probe_health_once(std::string_view address = SERVICE_ADDRESS);

// Probes every PROBE_INTERVAL until the service answers, its end is noticed or `total_wait`
// has passed. Blocks the calling thread, at most `total_wait` plus one attempt's time-outs.
// With `holder`, an answer counts only when the listener is the shell's own service (or a
// process it started); another program's gives PortTaken, and none an unsuccessful attempt.
ReadinessOutcome wait_until_ready(const service::ServiceExited& service_exited,
                                  std::string_view address = SERVICE_ADDRESS,
                                  std::chrono::milliseconds total_wait = std::chrono::seconds{STARTUP_WAIT_SECONDS},
                                  const PortHolderCheck& holder = {});

}  // namespace zelmo::shell
