#pragma once
// A scripted TCP peer on the loopback interface for the probe's tests. One thread accepts
// connections one after another and hands each to the test's script; the destructor stops
// it (waking any wait of the script) and joins it.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace zelmo::testing {

class PeerConnection {
 public:
  PeerConnection(int fd, int stop_fd) : fd_(fd), stop_fd_(stop_fd) {}

  // Reads up to the blank line that ends a request head; returns what came.
  std::string read_request();
  const std::string& request() const { return request_; }
  // Sends all of `bytes`; a client that has gone is not an error here.
  void send(std::string_view bytes);
  // Waits `time`; false (at once) when the listener is stopping.
  bool pause(std::chrono::milliseconds time);
  // Keeps the connection open until the client closes it or the listener stops.
  void hold_open();

 private:
  // Waits until the connection is readable; false when the listener stops first.
  bool wait_readable(int timeout_ms);
  int fd_;
  int stop_fd_;
  std::string request_;
};

class LoopbackListener {
 public:
  using Script = std::function<void(PeerConnection&)>;
  enum class Family { Ipv4, Ipv6Only };

  explicit LoopbackListener(Script script, Family family = Family::Ipv4);
  ~LoopbackListener();
  LoopbackListener(const LoopbackListener&) = delete;
  LoopbackListener& operator=(const LoopbackListener&) = delete;

  std::uint16_t port() const { return port_; }
  // "127.0.0.1:<port>", the form the probe takes.
  std::string ipv4_address() const { return "127.0.0.1:" + std::to_string(port_); }
  int connections() const { return connections_.load(); }
  // The request heads the script read, one per connection that read one.
  std::vector<std::string> requests() const;

 private:
  void serve();

  Script script_;
  int listen_fd_ = -1;
  int stop_read_fd_ = -1;
  int stop_write_fd_ = -1;
  std::uint16_t port_ = 0;
  std::atomic<int> connections_{0};
  mutable std::mutex mutex_;
  std::vector<std::string> requests_;
  std::thread thread_;
};

// A port on 127.0.0.1 that nothing listens on (bound, then released).
std::uint16_t unused_ipv4_port();

}  // namespace zelmo::testing
