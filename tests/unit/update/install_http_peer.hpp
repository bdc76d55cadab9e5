#pragma once
// A loopback HTTP peer that answers every connection with one canned response, written in
// pieces, and remembers the request heads it received. Enough to play a package server
// that refuses, cuts a body short, trickles it or stops sending and holds the connection.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace zelmo::update::testing {

class CannedHttpPeer {
 public:
  // `pieces` are sent one after another with a flush in between, then the connection closes.
  explicit CannedHttpPeer(std::vector<std::string> pieces)
      : CannedHttpPeer(std::vector<std::vector<std::string>>{std::move(pieces)}) {}
  // The n-th connection gets the n-th list of pieces; the last list answers all later ones.
  explicit CannedHttpPeer(std::vector<std::vector<std::string>> pieces_per_connection)
      : scripts_(std::move(pieces_per_connection)) {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::listen(listener_, 8);
    socklen_t length = sizeof address;
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] { serve(); });
  }
  ~CannedHttpPeer() {
    stop_ = true;
    ::shutdown(listener_, SHUT_RDWR);
    thread_.join();
    ::close(listener_);
  }
  CannedHttpPeer(const CannedHttpPeer&) = delete;
  CannedHttpPeer& operator=(const CannedHttpPeer&) = delete;

  std::string url(const std::string& path = "/package") const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
  }
  std::vector<std::string> requests() const {
    std::scoped_lock lock(mutex_);
    return requests_;
  }

  // A piece that sends nothing: the peer holds the connection open until the client leaves
  // (or HOLD_BOUND has passed), then goes on with the next piece.
  static constexpr std::string_view HOLD = "\x01hold the connection\x01";
  static constexpr int HOLD_BOUND_MS = 120'000;

  // How many held connections the client left, and how many the peer gave up on.
  int holds_left_by_client() const { return holds_left_by_client_; }
  int holds_given_up() const { return holds_given_up_; }

  static std::string response(int status, const std::string& reason, const std::string& headers) {
    return "HTTP/1.1 " + std::to_string(status) + " " + reason + "\r\nConnection: close\r\n" + headers + "\r\n";
  }

 private:
  void serve() {
    while (!stop_) {
      pollfd ready{listener_, POLLIN, 0};
      if (::poll(&ready, 1, 100) <= 0) continue;
      const int connection = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (connection < 0) continue;
      std::string head;
      char buffer[4096];
      while (head.find("\r\n\r\n") == std::string::npos) {
        const ssize_t count = ::recv(connection, buffer, sizeof buffer, 0);
        if (count <= 0) break;
        head.append(buffer, static_cast<std::size_t>(count));
      }
      std::size_t connection_number = 0;
      {
        std::scoped_lock lock(mutex_);
        connection_number = requests_.size();
        requests_.push_back(head);
      }
      if (scripts_.empty()) {
        ::close(connection);
        continue;
      }
      for (const auto& piece : scripts_[std::min(connection_number, scripts_.size() - 1)]) {
        if (piece == HOLD) {
          hold(connection);
          continue;
        }
        std::size_t sent = 0;
        while (sent < piece.size()) {
          const ssize_t count = ::send(connection, piece.data() + sent, piece.size() - sent, MSG_NOSIGNAL);
          if (count <= 0) break;
          sent += static_cast<std::size_t>(count);
        }
        ::usleep(2000);
      }
      ::close(connection);
    }
  }

  void hold(int connection) {
    char buffer[4096];
    for (int waited = 0; !stop_ && waited < HOLD_BOUND_MS; waited += 100) {
      pollfd readable{connection, POLLIN, 0};
      if (::poll(&readable, 1, 100) <= 0) continue;
      if (::recv(connection, buffer, sizeof buffer, 0) <= 0) {
        ++holds_left_by_client_;
        return;
      }
    }
    ++holds_given_up_;
  }

  std::vector<std::vector<std::string>> scripts_;
  int listener_ = -1;
  unsigned short port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<int> holds_left_by_client_{0};
  std::atomic<int> holds_given_up_{0};
  mutable std::mutex mutex_;
  std::vector<std::string> requests_;
  std::thread thread_;
};

}  // namespace zelmo::update::testing
