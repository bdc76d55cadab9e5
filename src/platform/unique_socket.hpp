#pragma once
// Owns one network socket and closes it exactly once. A socket is a descriptor like any
// other file on POSIX systems; Windows sockets have their own type and close call.

#include "platform/unique_fd.hpp"

#ifdef _WIN32
#include <cstdint>
#include <utility>
#endif

namespace zelmo {

#ifdef _WIN32
class UniqueSocket {
 public:
  using Value = std::uintptr_t;  // a SOCKET
  static constexpr Value NONE = ~Value{0};  // INVALID_SOCKET

  UniqueSocket() = default;
  explicit UniqueSocket(Value socket) noexcept : socket_(socket) {}
  UniqueSocket(UniqueSocket&& other) noexcept : socket_(std::exchange(other.socket_, NONE)) {}
  UniqueSocket& operator=(UniqueSocket&& other) noexcept {
    if (this != &other) reset(std::exchange(other.socket_, NONE));
    return *this;
  }
  UniqueSocket(const UniqueSocket&) = delete;
  UniqueSocket& operator=(const UniqueSocket&) = delete;
  ~UniqueSocket() { reset(); }

  Value get() const noexcept { return socket_; }
  explicit operator bool() const noexcept { return socket_ != NONE; }
  void reset(Value socket = NONE) noexcept;

 private:
  Value socket_ = NONE;
};
#else
using UniqueSocket = UniqueFd;
#endif

}  // namespace zelmo
