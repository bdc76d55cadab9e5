#include "shell/readiness_probe.hpp"

#include "platform/tcp_stream.hpp"

#include <thread>

namespace zelmo::shell {
namespace {

// The answer is searched as bytes. That is the same as searching its lossy UTF-8 decoding:
// the marker is plain ASCII, and a lossy decoder turns every ASCII byte into itself; an
// invalid sequence never swallows one (a lead byte followed by ASCII is replaced alone).
bool names_service(std::string_view answer) { return answer.find(SERVICE_MARKER) != std::string_view::npos; }

Result<std::string> exchange(std::string_view address) {
  const auto target = ZELMO_TRY(parse_ipv4_socket_address(address));
  auto stream = ZELMO_TRY(TcpStream::connect(target, PROBE_CONNECT_TIMEOUT));
  // Without the time-out the attempt still ends when the peer closes; go on.
  (void)stream.set_receive_timeout(PROBE_READ_TIMEOUT);
  ZELMO_TRY(stream.send_all(health_request(address)));
  return stream.receive_until_closed(MAX_HEALTH_ANSWER_BYTES);
}

}  // namespace

std::string health_request(std::string_view host) {
  std::string request = "GET /api/v1/health HTTP/1.1\r\nHost: ";
  request += host;
  request += "\r\nConnection: close\r\n\r\n";
  return request;
}

bool probe_health_once(std::string_view address) {
  const auto answer = exchange(address);
  return answer && names_service(*answer);
}

ReadinessOutcome wait_until_ready(const service::ServiceExited& service_exited, std::string_view address,
                                  std::chrono::milliseconds total_wait) {
  using clock = std::chrono::steady_clock;
  const auto deadline = clock::now() + total_wait;
  for (;;) {
    if (clock::now() >= deadline) return ReadinessOutcome::TimedOut;
    if (probe_health_once(address)) return ReadinessOutcome::Ready;
    if (service_exited.load(std::memory_order_acquire)) return ReadinessOutcome::ServiceEnded;
    std::this_thread::sleep_for(PROBE_INTERVAL);
  }
}

}  // namespace zelmo::shell
