#pragma once
// Whole-file reads and crash-safe writes: a reader sees either no file, the old content or
// the new content, never a torn mix, even if the process is killed half-way.

#include "platform/error.hpp"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace zelmo::platform {

// The whole content, or none when the file does not exist. Any other failure (access
// denied, not a regular file, more than `max_bytes`, a read error) is an error. Nothing
// blocks on what stands in the file's place: a named pipe is refused without waiting for
// a writer.
Result<std::optional<std::string>> read_file_if_exists(const std::filesystem::path& path, std::size_t max_bytes);

enum class CreateOutcome { Created, AlreadyExists };

// Creates `path` with exactly `content` and permissions `mode`, never over an existing
// entry (a file, a directory or a dangling link all count): the content is written to a
// temporary file in the same folder, flushed, then moved into place only if the name is
// free, and the folder is flushed. Returns AlreadyExists and leaves that entry untouched
// when the name was taken.
Result<CreateOutcome> create_file_exclusive(const std::filesystem::path& path, std::string_view content,
                                            unsigned mode);

// Replaces `path` atomically with `content` and permissions `mode`: temporary file in the
// same folder, flushed, renamed over the old one, folder flushed.
Result<void> replace_file_atomic(const std::filesystem::path& path, std::string_view content, unsigned mode);

// Creates `path` and its missing parents; an existing folder is no error.
Result<void> make_directories(const std::filesystem::path& path);

// Creates `path` (parents as needed) with the last component private to the user (0700).
// An existing folder is left as it is.
Result<void> make_private_directory(const std::filesystem::path& path);

}  // namespace zelmo::platform
