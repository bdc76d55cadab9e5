/*
 * Provides a growable byte buffer over virtual memory. reserve() claims at least 4 GiB of address
 * space at once and commits pages in whole granules as capacity grows. append() doubles the
 * committed capacity when the buffer is full, so content moves only when growth passes the
 * reservation.
 */
#include "platform/large_buffer.hpp"

#include "platform/fatal.hpp"

#include <algorithm>
#include <cstring>
#include <limits>
#include <utility>
#include <windows.h>

namespace zelmo::platform {
namespace {

// Address space is reserved generously once and committed as the buffer fills, so the
// buffer grows in place; only growth past the reservation moves the content.
constexpr std::size_t MIN_RESERVATION = std::size_t{4} << 30;

std::size_t whole_granules(std::size_t bytes) {
  // Rounds up to a multiple of GRANULE, so GRANULE + 1 bytes becomes 2 × GRANULE. A result of 0
  // signals that rounding would overflow.
  if (bytes > std::numeric_limits<std::size_t>::max() - (LargeBuffer::GRANULE - 1)) return 0;
  return (bytes + LargeBuffer::GRANULE - 1) / LargeBuffer::GRANULE * LargeBuffer::GRANULE;
}

}  // namespace

LargeBuffer::LargeBuffer(LargeBuffer&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)),
      size_(std::exchange(other.size_, 0)),
      capacity_(std::exchange(other.capacity_, 0)),
      populated_(std::exchange(other.populated_, 0)) {}

LargeBuffer& LargeBuffer::operator=(LargeBuffer&& other) noexcept {
  if (this != &other) {
    // The old region is freed before taking over the other buffer's, so it isn't leaked.
    release();
    data_ = std::exchange(other.data_, nullptr);
    size_ = std::exchange(other.size_, 0);
    capacity_ = std::exchange(other.capacity_, 0);
    populated_ = std::exchange(other.populated_, 0);
  }
  return *this;
}

LargeBuffer::~LargeBuffer() { release(); }

void LargeBuffer::release() noexcept {
  // A size of 0 with MEM_RELEASE frees the whole reservation, committed or not.
  if (data_ != nullptr) ::VirtualFree(data_, 0, MEM_RELEASE);
  data_ = nullptr;
  size_ = capacity_ = populated_ = 0;
}

// `populated_` holds the reservation's size here: the committed part is `capacity_`.
Result<void> LargeBuffer::reserve(std::size_t capacity) {
  if (capacity <= capacity_) return {};
  const std::size_t wanted = whole_granules(capacity);
  if (wanted == 0) return fail("a buffer of " + std::to_string(capacity) + " bytes can't be reserved");
  if (wanted > populated_) {
    const std::size_t reservation = std::max(wanted, MIN_RESERVATION);
    auto* region = static_cast<std::uint8_t*>(::VirtualAlloc(nullptr, reservation, MEM_RESERVE, PAGE_NOACCESS));
    // Only `wanted` bytes of the new reservation are committed. The old content is copied before
    // release(), so nothing is lost in the move.
    if (region == nullptr || ::VirtualAlloc(region, wanted, MEM_COMMIT, PAGE_READWRITE) == nullptr) {
      if (region != nullptr) ::VirtualFree(region, 0, MEM_RELEASE);
      return fail("a buffer of " + std::to_string(capacity) + " bytes can't be reserved");
    }
    if (size_ != 0) std::memcpy(region, data_, size_);
    const std::size_t size = size_;
    release();
    data_ = region;
    size_ = size;
    populated_ = reservation;
  } else if (::VirtualAlloc(data_, wanted, MEM_COMMIT, PAGE_READWRITE) == nullptr) {
    return fail("a buffer of " + std::to_string(capacity) + " bytes can't be reserved");
  }
  capacity_ = wanted;
  return {};
}

void LargeBuffer::append(std::span<const std::uint8_t> bytes) {
  if (bytes.empty()) return;
  if (bytes.size() > std::numeric_limits<std::size_t>::max() - size_) fatal("buffer size overflow");
  const std::size_t end = size_ + bytes.size();
  if (end > capacity_) {
    // Doubling would overflow once capacity passes half of size_t, so then only `end` is asked
    // for. If the doubled size can't be had, the exact size is tried before giving up.
    const std::size_t doubled = capacity_ > std::numeric_limits<std::size_t>::max() / 2 ? end : capacity_ * 2;
    if (!reserve(std::max(end, doubled)) && !reserve(end)) fatal("out of memory for the download buffer");
  }
  std::memcpy(data_ + size_, bytes.data(), bytes.size());
  size_ = end;
}

// Pages are committed by reserve(), so nothing is done ahead of use here.
void LargeBuffer::populate_ahead(std::size_t) {}

}  // namespace zelmo::platform
