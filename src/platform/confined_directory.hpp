#pragma once
// A folder that files are created in by relative paths that can never leave it: every
// component is opened relative to its parent without following symbolic links, so neither
// a crafted name nor a link planted on the way leads anywhere else.

#include "platform/error.hpp"
#include "platform/unique_fd.hpp"

#include <cstddef>
#include <filesystem>
#include <span>
#include <string>
#include <sys/types.h>

namespace zelmo::platform {

class ConfinedDirectory {
 public:
  static Result<ConfinedDirectory> open(const std::filesystem::path& folder);

  const std::filesystem::path& path() const { return path_; }

  // Creates every missing folder of `components` (mode 0700). A component that is empty,
  // "." or "..", or holds a '/' or NUL, is refused.
  Result<void> create_directories(std::span<const std::string> components) const;

  // Creates a new file (it must not exist yet) after creating its parent folders.
  Result<UniqueFd> create_file(std::span<const std::string> components, mode_t mode) const;

  // Creates a new file holding `bytes`; a file that could not be written whole is removed.
  Result<void> write_new_file(std::span<const std::string> components, std::span<const std::byte> bytes,
                              mode_t mode) const;

 private:
  ConfinedDirectory(UniqueFd fd, std::filesystem::path path) : fd_(std::move(fd)), path_(std::move(path)) {}
  // Opens (creating when asked) the folder that holds the last component.
  Result<UniqueFd> open_parent(std::span<const std::string> components, bool create) const;

  UniqueFd fd_;
  std::filesystem::path path_;
};

// Writes all of `bytes`, retrying short writes and interruptions.
Result<void> write_all(NativeHandle fd, std::span<const std::byte> bytes);
// Closes the descriptor and reports a failed close (a late write error on some file systems).
Result<void> close_checked(UniqueFd fd);

enum class DirectoryCreation { Created, AlreadyExists };
// Creates one folder (mode 0700); an existing entry of that name is reported, not an error.
Result<DirectoryCreation> create_directory_if_absent(const std::filesystem::path& folder);
// Creates the absolute path `folder` and every missing folder above it, each mode 0700.
Result<void> create_directories_if_absent(const std::filesystem::path& folder);

}  // namespace zelmo::platform
