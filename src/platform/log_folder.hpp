#pragma once
// The files of the log folder, reached through the folder's own descriptor, so every name
// stays inside it. Only the log's writer thread uses it.

#include "platform/error.hpp"
#include "platform/unique_fd.hpp"

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace zelmo::platform {

class LogFolder {
 public:
  // Opens `folder`, creating it and every missing folder above it (mode 0700).
  static Result<LogFolder> open(const std::filesystem::path& folder);

  const std::filesystem::path& path() const { return path_; }

  // Opens `name` for appending, creating it (mode 0600) when absent; a symbolic link in
  // its place is refused.
  Result<UniqueFd> open_for_append(const std::string& name) const;
  // The size of `name`; 0 when there is no such file.
  Result<std::uint64_t> size_of(const std::string& name) const;
  // Renames `from` to `to`, replacing `to`; a missing `from` is reported as absent.
  enum class Renamed { Done, SourceAbsent };
  Result<Renamed> rename(const std::string& from, const std::string& to) const;
  // Removes `name`; one that does not exist is no error.
  Result<void> remove(const std::string& name) const;
  // The number of line feeds in `name`; 0 when there is no such file.
  Result<std::uint64_t> count_lines(const std::string& name) const;

 private:
  LogFolder(UniqueFd fd, std::filesystem::path path) : fd_(std::move(fd)), path_(std::move(path)) {}

  UniqueFd fd_;
  std::filesystem::path path_;
};

// The size of an open file.
Result<std::uint64_t> open_file_size(NativeHandle fd);
// Empties an open file; writes in append mode then start again at its beginning.
Result<void> empty_open_file(NativeHandle fd);
// Appends all of `bytes` to an open file.
Result<void> append_to_file(NativeHandle fd, std::string_view bytes);

}  // namespace zelmo::platform
