/*
 * Keeps a growable byte buffer in an anonymous private mapping, enlarged with mremap so that
 * growth remaps pages instead of copying bytes. Capacity is always whole granules. Appends grow it
 * by doubling and fault pages in ahead of the write position in large stretches. release() unmaps
 * the region and zeroes all bookkeeping, and both the destructor and move assignment go through
 * it.
 */
#include "platform/large_buffer.hpp"

#include "platform/fatal.hpp"

#include <cerrno>
#include <algorithm>
#include <cstring>
#include <limits>
#include <sys/mman.h>
#include <utility>

namespace zelmo::platform {
namespace {

// Rounds up to whole granules; zero when that would overflow.
std::size_t whole_granules(std::size_t bytes) {
  if (bytes > std::numeric_limits<std::size_t>::max() - (LargeBuffer::GRANULE - 1)) return 0;
  // Example: a request one byte over one granule rounds up to two granules.
  return (bytes + LargeBuffer::GRANULE - 1) / LargeBuffer::GRANULE * LargeBuffer::GRANULE;
}

void ask_for_huge_pages(void* region, std::size_t length) {
  // Only advice: without transparent huge pages the buffer works the same, with more faults.
  ::madvise(region, length, MADV_HUGEPAGE);
}

}  // namespace

// How far ahead of the write position pages are faulted in at once.
constexpr std::size_t POPULATE_STRETCH = std::size_t{16} << 20;

// The source is left empty so its destructor unmaps nothing.
LargeBuffer::LargeBuffer(LargeBuffer&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)),
      size_(std::exchange(other.size_, 0)),
      capacity_(std::exchange(other.capacity_, 0)),
      populated_(std::exchange(other.populated_, 0)) {}

LargeBuffer& LargeBuffer::operator=(LargeBuffer&& other) noexcept {
  if (this != &other) {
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
  if (data_ != nullptr) ::munmap(data_, capacity_);
  data_ = nullptr;
  size_ = capacity_ = populated_ = 0;
}

void LargeBuffer::populate_ahead(std::size_t end) {
  if (end <= populated_) return;
  // Example: with populated_ 0 and end 100, the advice covers 16 MiB, capped at capacity_, so
  // small appends don't ask the kernel every time.
  const std::size_t stretch_end = std::min(capacity_, std::max(end, populated_ + POPULATE_STRETCH));
  // Only a speed-up: where the kernel lacks it, the pages fault in one by one as written.
  ::madvise(data_ + populated_, stretch_end - populated_, MADV_POPULATE_WRITE);
  populated_ = stretch_end;
}

Result<void> LargeBuffer::reserve(std::size_t capacity) {
  if (capacity <= capacity_) return {};
  const std::size_t length = whole_granules(capacity);
  if (length == 0) return fail(errno_message(ENOMEM));
  // The first call maps a new region, and later calls resize it. mremap may move the mapping, so
  // pointers into the old data are invalid after any growth.
  void* region = data_ == nullptr
                     ? ::mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0)
                     : ::mremap(data_, capacity_, length, MREMAP_MAYMOVE);
  if (region == MAP_FAILED) return fail(errno_message(errno));
  ask_for_huge_pages(region, length);
  data_ = static_cast<std::uint8_t*>(region);
  capacity_ = length;
  return {};
}

void LargeBuffer::append(std::span<const std::uint8_t> bytes) {
  if (bytes.empty()) return;
  if (bytes.size() > capacity_ - size_) {
    const std::size_t needed = size_ + bytes.size();
    // Doubling is skipped when it would overflow, and then only the needed size is asked for.
    const std::size_t doubled = capacity_ > std::numeric_limits<std::size_t>::max() / 2 ? needed : capacity_ * 2;
    // If the doubled size can't be mapped, the exact need is tried before giving up through fatal.
    if (!reserve(doubled > needed ? doubled : needed)) {
      if (auto exact = reserve(needed); !exact) fatal("out of memory for the download buffer: " + exact.error().message);
    }
  }
  populate_ahead(size_ + bytes.size());
  std::memcpy(data_ + size_, bytes.data(), bytes.size());
  size_ += bytes.size();
}

}  // namespace zelmo::platform
