#pragma once
// Owns one file descriptor (on Windows: one kernel object handle) and closes it exactly once.

#include <cstdint>
#include <utility>

namespace zelmo {

// What the system names an open file or pipe by: a descriptor, or a HANDLE's value on
// Windows. -1 is "none" in both (it is INVALID_HANDLE_VALUE).
#ifdef _WIN32
using NativeHandle = std::intptr_t;
#else
using NativeHandle = int;
#endif

class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(NativeHandle fd) noexcept : fd_(fd) {}
  UniqueFd(UniqueFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept {
    if (this != &other) reset(std::exchange(other.fd_, -1));
    return *this;
  }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  ~UniqueFd() { reset(); }

  NativeHandle get() const noexcept { return fd_; }
#ifdef _WIN32
  explicit operator bool() const noexcept { return fd_ != -1 && fd_ != 0; }
#else
  explicit operator bool() const noexcept { return fd_ >= 0; }
#endif
  // Gives the descriptor up without closing it.
  NativeHandle release() noexcept { return std::exchange(fd_, -1); }
  // Closes the current descriptor (errors are ignored: nothing useful can follow) and takes `fd`.
  void reset(NativeHandle fd = -1) noexcept;

 private:
  NativeHandle fd_ = -1;
};

}  // namespace zelmo
