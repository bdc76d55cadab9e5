// The readiness probe on Winsock: the exact request bytes, an answer that names the
// service, and a listener that accepts but never answers (the receive time-out).
#include "shell/readiness_probe.hpp"
#include "windows_test_support.hpp"

#include <winsock2.h>
#include <ws2tcpip.h>

#include <atomic>
#include <future>

namespace zelmo::windows_test {
namespace {

// Listens on an ephemeral loopback port; each accepted connection is handed to `serve`.
class Listener {
 public:
  // Binding to port 0 on loopback lets the system choose a free port, and getsockname then reads
  // that port back; failures of these calls are not checked.
  explicit Listener(std::function<void(SOCKET)> serve) : serve_(std::move(serve)) {
    WSADATA data{};
    ::WSAStartup(MAKEWORD(2, 2), &data);
    socket_ = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(socket_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::listen(socket_, 8);
    int length = sizeof address;
    ::getsockname(socket_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    // Connections are served one at a time, each to its end and then closed. The loop ends only
    // when accept fails, and the destructor brings that about by closing the listening socket.
    thread_ = std::thread([this] {
      for (;;) {
        const SOCKET peer = ::accept(socket_, nullptr, nullptr);
        if (peer == INVALID_SOCKET) return;
        serve_(peer);
        ::closesocket(peer);
      }
    });
  }
  Listener(const Listener&) = delete;
  Listener& operator=(const Listener&) = delete;
  // The socket must be closed before the join; otherwise the thread stays blocked in accept and
  // the join never returns.
  ~Listener() {
    ::closesocket(socket_);
    thread_.join();
    ::WSACleanup();
  }
  std::string address() const { return "127.0.0.1:" + std::to_string(port_); }

 private:
  std::function<void(SOCKET)> serve_;
  SOCKET socket_ = INVALID_SOCKET;
  unsigned short port_ = 0;
  std::thread thread_;
};

// Reads the request up to its blank line.
std::string read_request(SOCKET peer) {
  std::string request;
  char buffer[512];
  // This stops at the blank line that ends the headers, or when the peer closes or fails (recv <=
  // 0). A request that arrives over several receives is joined into one.
  while (request.find("\r\n\r\n") == std::string::npos) {
    const int got = ::recv(peer, buffer, sizeof buffer, 0);
    if (got <= 0) break;
    request.append(buffer, static_cast<std::size_t>(got));
  }
  return request;
}

void send_text(SOCKET peer, std::string_view text) { ::send(peer, text.data(), static_cast<int>(text.size()), 0); }

TEST(WindowsProbe, SendsTheHealthRequestAndFindsTheMarkerAcrossPieces) {
  std::promise<std::string> seen;
  // The status is 500, yet the body carries the marker, which is split over two sends 50 ms apart,
  // so the probe has to join the pieces to find it.
  Listener listener([&](SOCKET peer) {
    seen.set_value(read_request(peer));
    send_text(peer, "HTTP/1.1 500 Oops\r\n\r\n{\"service\":\"zelmo-");
    std::this_thread::sleep_for(50ms);
    send_text(peer, "sidecar\"}");
  });
  EXPECT_TRUE(shell::probe_health_once(listener.address()));
  // The request must match these bytes exactly, with the Host header naming the same address.
  EXPECT_EQ(seen.get_future().get(),
            "GET /api/v1/health HTTP/1.1\r\nHost: " + listener.address() + "\r\nConnection: close\r\n\r\n");
}

TEST(WindowsProbe, AnAnswerWithoutTheMarkerIsNotReady) {
  Listener listener([](SOCKET peer) {
    read_request(peer);
    // A 200 answer whose body lacks the marker still counts as not ready.
    send_text(peer, "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok");
  });
  EXPECT_FALSE(shell::probe_health_once(listener.address()));
}

TEST(WindowsProbe, ASilentListenerEndsTheAttemptWithTheReceiveTimeout) {
  std::atomic<bool> released = false;
  // The serving thread holds the connection open without sending anything until released is set.
  // It has to be set before the Listener is destroyed, or the destructor's join would wait
  // forever.
  Listener listener([&](SOCKET peer) {
    read_request(peer);
    while (!released) std::this_thread::sleep_for(10ms);  // holds the connection open, silent
  });
  const auto started = std::chrono::steady_clock::now();
  EXPECT_FALSE(shell::probe_health_once(listener.address()));
  // The attempt waited for the receive time-out instead of failing at once.
  EXPECT_GE(std::chrono::steady_clock::now() - started, shell::PROBE_READ_TIMEOUT - 100ms);
  released = true;
}

TEST(WindowsProbe, NobodyListeningIsAnUnsuccessfulAttempt) {
  std::string address;
  {
    // Leaving the block closes the listening socket, so the port it had has nobody listening on
    // it.
    Listener closed([](SOCKET) {});
    address = closed.address();
  }
  EXPECT_FALSE(shell::probe_health_once(address));
}

TEST(WindowsProbe, AnEndedServiceEndsTheWait) {
  // With the exit flag already set, the outcome must be ServiceEnded, even though the address
  // given could never answer.
  service::ServiceExited exited{true};
  EXPECT_EQ(shell::wait_until_ready(exited, "127.0.0.1:1"), shell::ReadinessOutcome::ServiceEnded);
}

}  // namespace
}  // namespace zelmo::windows_test
