/*
 * Works on files inside one log folder through a descriptor of that folder, so every operation
 * uses names relative to it via the *at calls instead of full paths. open() refuses relative paths
 * and creates the folder when absent before opening it. Missing files read as empty: their size
 * and line count are zero, removing one succeeds, and renaming one reports SourceAbsent. The free
 * functions act on file handles that are already open.
 */
#include "platform/log_folder.hpp"

#include "platform/confined_directory.hpp"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <span>
#include <sys/stat.h>
#include <unistd.h>

namespace zelmo::platform {

Result<LogFolder> LogFolder::open(const std::filesystem::path& folder) {
  if (!folder.is_absolute()) return fail("the log folder must be an absolute path: " + folder.string());
  ZELMO_TRY(create_directories_if_absent(folder));
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return fail(folder.string() + ": " + errno_message(errno));
  return LogFolder(UniqueFd(fd), folder);
}

Result<UniqueFd> LogFolder::open_for_append(const std::string& name) const {
  // O_APPEND puts every write at the current end, and O_NOFOLLOW refuses a symbolic link at the
  // name. New files get mode 0600, less the umask.
  const int fd = ::openat(fd_.get(), name.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return fail((path_ / name).string() + ": " + errno_message(errno));
  return UniqueFd(fd);
}

Result<std::uint64_t> LogFolder::size_of(const std::string& name) const {
  struct stat status {};
  // AT_SYMLINK_NOFOLLOW gives a link's own size, not its target's.
  if (::fstatat(fd_.get(), name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno == ENOENT) return 0;
    return fail((path_ / name).string() + ": " + errno_message(errno));
  }
  return static_cast<std::uint64_t>(status.st_size);
}

Result<LogFolder::Renamed> LogFolder::rename(const std::string& from, const std::string& to) const {
  if (::renameat(fd_.get(), from.c_str(), fd_.get(), to.c_str()) == 0) return Renamed::Done;
  if (errno == ENOENT) return Renamed::SourceAbsent;
  return fail((path_ / from).string() + ": " + errno_message(errno));
}

Result<void> LogFolder::remove(const std::string& name) const {
  // ENOENT means there was nothing to remove, which counts as success.
  if (::unlinkat(fd_.get(), name.c_str(), 0) == 0 || errno == ENOENT) return {};
  return fail((path_ / name).string() + ": " + errno_message(errno));
}

Result<std::uint64_t> LogFolder::count_lines(const std::string& name) const {
  const int fd = ::openat(fd_.get(), name.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) {
    if (errno == ENOENT) return 0;
    return fail((path_ / name).string() + ": " + errno_message(errno));
  }
  const UniqueFd file(fd);
  std::uint64_t lines = 0;
  char buffer[65536];
  for (;;) {
    const ssize_t count = ::read(fd, buffer, sizeof buffer);
    if (count < 0 && errno == EINTR) continue;
    if (count < 0) return fail((path_ / name).string() + ": " + errno_message(errno));
    if (count == 0) return lines;
    // Counts newline bytes only. "a\nb" counts 1, because a last line without a newline isn't
    // counted.
    lines += static_cast<std::uint64_t>(std::count(buffer, buffer + count, '\n'));
  }
}

Result<std::uint64_t> open_file_size(NativeHandle fd) {
  struct stat status {};
  if (::fstat(fd, &status) != 0) return fail(errno_message(errno));
  return static_cast<std::uint64_t>(status.st_size);
}

Result<void> empty_open_file(NativeHandle fd) {
  // On a descriptor opened with O_APPEND, the next write after this truncation lands at offset
  // zero.
  if (::ftruncate(fd, 0) != 0) return fail(errno_message(errno));
  return {};
}

Result<void> append_to_file(NativeHandle fd, std::string_view bytes) {
  return write_all(fd, std::as_bytes(std::span(bytes.data(), bytes.size())));
}

}  // namespace zelmo::platform
