#include "shell/readiness_probe.hpp"

#include "platform/tcp_stream.hpp"
#include "text/utf8_text.hpp"

#include <thread>

namespace zelmo::shell {
namespace {

using Clock = std::chrono::steady_clock;

Result<std::string> exchange(std::string_view address, Clock::time_point give_up) {
  const auto target = ZELMO_TRY(parse_ipv4_socket_address(address));
  auto stream = ZELMO_TRY(TcpStream::connect(target, PROBE_CONNECT_TIMEOUT));
  // Without the time-out the attempt still ends when the peer closes; go on.
  (void)stream.set_receive_timeout(PROBE_READ_TIMEOUT);
  ZELMO_TRY(stream.send_all(health_request(address)));
  return stream.receive_until_closed(MAX_HEALTH_ANSWER_BYTES, give_up);
}

// One attempt that gives up receiving at `give_up`, however the peer paces its bytes.
bool attempt(std::string_view address, Clock::time_point give_up) {
  const auto answer = exchange(address, give_up);
  return answer && answer_names_service(*answer);
}

}  // namespace

bool answer_names_service(std::string_view answer) {
  return text::decode_utf8_lossy(answer).find(SERVICE_MARKER) != std::string::npos;
}

std::string health_request(std::string_view host) {
  std::string request = "GET /api/v1/health HTTP/1.1\r\nHost: ";
  request += host;
  request += "\r\nConnection: close\r\n\r\n";
  return request;
}

bool probe_health_once(std::string_view address) {
  return attempt(address, Clock::now() + std::chrono::seconds{STARTUP_WAIT_SECONDS} + PROBE_READ_TIMEOUT);
}

namespace {

enum class Answerer { OurService, NotYetKnown, AnotherProgram };

// Who gave an answer that names the service.
Answerer answerer(const PortHolderCheck& holder) {
  if (!holder) return Answerer::OurService;
  const auto held = holder();
  if (!held) return Answerer::OurService;
  switch (held->kind) {
    case platform::PortHolderKind::Ours:
      return Answerer::OurService;
    case platform::PortHolderKind::AnotherOne:
      return Answerer::AnotherProgram;
    case platform::PortHolderKind::Nobody:
      break;  // closed since it answered
  }
  return Answerer::NotYetKnown;
}

}  // namespace

ReadinessOutcome wait_until_ready(const service::ServiceExited& service_exited, std::string_view address,
                                  std::chrono::milliseconds total_wait, const PortHolderCheck& holder) {
  const auto deadline = Clock::now() + total_wait;
  // An attempt that starts just before the deadline may run past it by its read time-out,
  // but no further: a peer that keeps sending a byte now and then can't hold the wait open.
  const auto give_up = deadline + PROBE_READ_TIMEOUT;
  for (;;) {
    if (Clock::now() >= deadline) return ReadinessOutcome::TimedOut;
    if (attempt(address, give_up)) {
      switch (answerer(holder)) {
        case Answerer::OurService:
          return ReadinessOutcome::Ready;
        case Answerer::AnotherProgram:
          return ReadinessOutcome::PortTaken;
        case Answerer::NotYetKnown:
          break;
      }
    }
    if (service_exited.load(std::memory_order_acquire)) return ReadinessOutcome::ServiceEnded;
    std::this_thread::sleep_for(PROBE_INTERVAL);
  }
}

}  // namespace zelmo::shell
