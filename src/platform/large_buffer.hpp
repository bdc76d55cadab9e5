#pragma once
// A growable byte buffer for large downloads, kept in a memory mapping of its own. It grows
// in place (the kernel moves the pages, no byte is copied, so there are never two copies of
// the content), asks for huge pages, and has the pages ahead of the write position faulted
// in a stretch at a time, so filling it takes few page faults.

#include "platform/error.hpp"

#include <cstddef>
#include <cstdint>
#include <span>

namespace zelmo::platform {

class LargeBuffer {
 public:
  // Capacities are whole multiples of this (the huge-page size on x86-64).
  static constexpr std::size_t GRANULE = std::size_t{2} << 20;

  LargeBuffer() = default;
  LargeBuffer(LargeBuffer&& other) noexcept;
  LargeBuffer& operator=(LargeBuffer&& other) noexcept;
  LargeBuffer(const LargeBuffer&) = delete;
  LargeBuffer& operator=(const LargeBuffer&) = delete;
  ~LargeBuffer();

  // Makes room for at least `capacity` bytes in all; fails (and changes nothing) when the
  // system can't map that much.
  Result<void> reserve(std::size_t capacity);
  // Appends, growing as needed. Running out of memory here is an internal fault.
  void append(std::span<const std::uint8_t> bytes);

  std::span<const std::uint8_t> bytes() const { return {data_, size_}; }
  std::size_t size() const { return size_; }
  std::size_t capacity() const { return capacity_; }

 private:
  void release() noexcept;
  // Faults in the pages ahead of the write position a stretch at a time.
  void populate_ahead(std::size_t end);

  std::uint8_t* data_ = nullptr;
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;
  std::size_t populated_ = 0;
};

}  // namespace zelmo::platform
