/*
 * Serves one read of the package. It reads from the unnamed file and turns that file's error into
 * kind Io, or it reads from the memory span.
 */
#include "update/package_bytes.hpp"

#include <algorithm>

namespace zelmo::update {

UpdateResult<std::size_t> PackageBytes::read_at(std::uint64_t offset, std::span<std::uint8_t> buffer) const {
  if (file_ != nullptr) {
    auto read = file_->read_at(offset, buffer);
    if (!read) return update_fail(UpdateErrorKind::Io, read.error().message);
    return *read;
  }
  if (offset >= memory_.size()) return std::size_t{0};
  // The count is clamped to what remains: offset 90 of 100 bytes with a 64-byte buffer copies 10.
  const auto count = std::min<std::size_t>(buffer.size(), memory_.size() - static_cast<std::size_t>(offset));
  std::copy_n(memory_.begin() + static_cast<std::ptrdiff_t>(offset), count, buffer.begin());
  return count;
}

}  // namespace zelmo::update
