#pragma once
// The bytes of a downloaded package, wherever they are kept: in memory (tests, small
// packages) or in the unnamed file the download went to. Readers take them a piece at a
// time, so a large package never has to be in memory at once.

#include "platform/unnamed_file.hpp"
#include "update/update_error.hpp"

#include <cstdint>
#include <span>
#include <vector>

namespace zelmo::update {

class PackageBytes {
 public:
  PackageBytes(std::span<const std::uint8_t> memory) : memory_(memory) {}  // NOLINT: implicit on purpose
  PackageBytes(const std::vector<std::uint8_t>& memory) : memory_(memory) {}  // NOLINT
  PackageBytes(const platform::UnnamedFile& file) : file_(&file) {}  // NOLINT

  std::uint64_t size() const { return file_ != nullptr ? file_->size() : memory_.size(); }

  // Up to `buffer.size()` bytes from `offset`; fewer only at the end. A read error gives
  // the system's message (kind Io).
  UpdateResult<std::size_t> read_at(std::uint64_t offset, std::span<std::uint8_t> buffer) const;

 private:
  std::span<const std::uint8_t> memory_;
  const platform::UnnamedFile* file_ = nullptr;
};

}  // namespace zelmo::update
