#pragma once
// A file without a name: it lives in a folder's file system while it is open and vanishes
// when it is closed, whatever ended the process, unless it was given a name first. Large
// downloads go there so that a failure leaves nothing behind.

#include "platform/error.hpp"
#include "platform/unique_fd.hpp"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>

namespace zelmo::platform {

// A read-only view of a whole file, mapped into memory; unmapped when destroyed.
class ReadOnlyMapping {
 public:
  ReadOnlyMapping() = default;
  ReadOnlyMapping(ReadOnlyMapping&& other) noexcept;
  ReadOnlyMapping& operator=(ReadOnlyMapping&& other) noexcept;
  ReadOnlyMapping(const ReadOnlyMapping&) = delete;
  ReadOnlyMapping& operator=(const ReadOnlyMapping&) = delete;
  ~ReadOnlyMapping();

  std::span<const std::uint8_t> bytes() const { return {data_, size_}; }

 private:
  friend class UnnamedFile;
  ReadOnlyMapping(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}

  const std::uint8_t* data_ = nullptr;
  std::size_t size_ = 0;
};

class UnnamedFile {
 public:
  // Opens a new file (mode 0600) in `folder` that has no name (O_TMPFILE; where the file
  // system can't do that, a file created and unlinked at once).
  static Result<UnnamedFile> create(const std::filesystem::path& folder);

  // Appends all of `bytes` at the end.
  Result<void> append(std::span<const std::uint8_t> bytes);
  // Cuts the file down to `size` bytes; the next append continues there.
  Result<void> truncate(std::uint64_t size);
  // Reads up to `buffer.size()` bytes at `offset`; fewer only at the end of the file.
  Result<std::size_t> read_at(std::uint64_t offset, std::span<std::uint8_t> buffer) const;
  std::uint64_t size() const { return size_; }
  // The whole content, mapped read-only (pages are read in as they are touched).
  Result<ReadOnlyMapping> map() const;

  // Gives the file the name `path` (which must not exist yet) with permissions `mode`: a
  // hard link where the system allows it, else a copy.
  Result<void> name_as(const std::filesystem::path& path, unsigned mode) const;

 private:
  UnnamedFile(UniqueFd fd, bool linkable) : fd_(std::move(fd)), linkable_(linkable) {}

  UniqueFd fd_;
  bool linkable_ = false;  // opened with O_TMPFILE, so linkat can give it a name
  std::uint64_t size_ = 0;
};

}  // namespace zelmo::platform
