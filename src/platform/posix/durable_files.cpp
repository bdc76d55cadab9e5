/*
 * Writes files so that they are complete on disk before they appear under their final names, and
 * reads regular files up to a size bound. Content first goes to a hidden temporary file in the
 * target's own folder, where it is written, given its mode, flushed and closed. Only then is it
 * renamed or linked to the final name, and the folder is flushed so the new entry survives a
 * crash. The TemporaryFile guard unlinks the temporary file on any early return unless keep() was
 * called once it took the final name. Two folder helpers create a whole path or a single private
 * folder.
 */
#include "platform/durable_files.hpp"

#include "platform/unique_fd.hpp"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace zelmo::platform {
namespace {

std::string describe(const std::filesystem::path& path, int error_number) {
  return path.string() + ": " + errno_message(error_number);
}

// Loops until every byte is out: a short write leaves the rest for the next round, and an
// interrupted write is retried.
Result<void> write_all(int fd, std::string_view content, const std::filesystem::path& path) {
  while (!content.empty()) {
    const ssize_t n = ::write(fd, content.data(), content.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(describe(path, errno));
    }
    content.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

std::filesystem::path folder_of(const std::filesystem::path& path) {
  auto parent = path.parent_path();
  // A bare file name has an empty parent, so "." stands in for the current folder to give open() a
  // usable path.
  return parent.empty() ? std::filesystem::path(".") : parent;
}

Result<void> sync_folder(const std::filesystem::path& folder) {
  // Flushing the folder itself makes a rename or link into it durable, not just the file's data.
  UniqueFd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd) return fail(describe(folder, errno));
  if (::fsync(fd.get()) != 0) return fail(describe(folder, errno));
  return {};
}

// A flushed temporary file next to `target`, removed again unless kept.
class TemporaryFile {
 public:
  static Result<TemporaryFile> write(const std::filesystem::path& target, std::string_view content, unsigned mode) {
    // Example: target "conf/app.json" gives "conf/.app.json.tmp-XXXXXX". Staying in the same
    // folder keeps the later rename on one file system, where it is atomic.
    std::string name = (folder_of(target) / ("." + target.filename().string() + ".tmp-XXXXXX")).string();
    UniqueFd fd(::mkostemp(name.data(), O_CLOEXEC));
    if (!fd) return fail(describe(name, errno));
    // Built right after mkostemp so that each later failure unlinks the half-written file.
    TemporaryFile file(name);
    // mkostemp creates the file with mode 0600, so the requested mode has to be set explicitly.
    if (::fchmod(fd.get(), static_cast<mode_t>(mode)) != 0) return fail(describe(name, errno));
    if (auto written = write_all(fd.get(), content, name); !written) return std::unexpected(written.error());
    // Data is flushed before the file gets its final name, so that name never shows a partly
    // written file after a crash.
    if (::fsync(fd.get()) != 0) return fail(describe(name, errno));
    // release() hands the descriptor to close() so that a close error is reported rather than lost
    // inside UniqueFd.
    if (::close(fd.release()) != 0) return fail(describe(name, errno));
    return file;
  }

  // The source is cleared so that only one of the two objects unlinks the file.
  TemporaryFile(TemporaryFile&& other) noexcept : path_(std::move(other.path_)) { other.path_.clear(); }
  TemporaryFile& operator=(TemporaryFile&&) = delete;
  TemporaryFile(const TemporaryFile&) = delete;
  TemporaryFile& operator=(const TemporaryFile&) = delete;
  ~TemporaryFile() {
    if (!path_.empty()) ::unlink(path_.c_str());
  }

  const std::string& path() const { return path_; }
  // The file has been moved into place (or is to stay): don't remove it.
  void keep() { path_.clear(); }

 private:
  explicit TemporaryFile(std::string path) : path_(std::move(path)) {}
  std::string path_;
};

}  // namespace

Result<std::optional<std::string>> read_file_if_exists(const std::filesystem::path& path, std::size_t max_bytes) {
  // O_NONBLOCK: opening a named pipe would otherwise wait for a writer. Reads of a regular
  // file are not affected by it.
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
  // Only a missing file yields an empty optional. Any other open error, such as a denied
  // permission, is a failure.
  if (!fd) {
    if (errno == ENOENT) return std::optional<std::string>();
    return fail(describe(path, errno));
  }
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0) return fail(describe(path, errno));
  // Rejects folders, devices, pipes and sockets.
  if (!S_ISREG(info.st_mode)) return fail(path.string() + ": not a regular file");
  const auto too_large = [&] {
    return fail(path.string() + ": larger than " + std::to_string(max_bytes) + " bytes, more than such a file holds");
  };
  // The size from fstat rejects an oversized file before any byte is read.
  if (static_cast<std::uintmax_t>(info.st_size) > max_bytes) return too_large();
  std::string content;
  char buffer[8192];
  for (;;) {
    const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(describe(path, errno));
    }
    if (n == 0) break;
    // Example: with max_bytes 4096, 4000 bytes held and a read of 200, the total of 4200 exceeds
    // the limit, so the call fails even though the fstat check had passed.
    if (content.size() + static_cast<std::size_t>(n) > max_bytes) return too_large();  // it grew meanwhile
    content.append(buffer, static_cast<std::size_t>(n));
  }
  return std::optional<std::string>(std::move(content));
}

Result<CreateOutcome> create_file_exclusive(const std::filesystem::path& path, std::string_view content,
                                            unsigned mode) {
  auto temporary = ZELMO_TRY(TemporaryFile::write(path, content, mode));
  // Moving a complete file into a free name is atomic and exclusive: RENAME_NOREPLACE
  // where the file system has it, else link(), which also refuses an existing name.
  if (::renameat2(AT_FDCWD, temporary.path().c_str(), AT_FDCWD, path.c_str(), RENAME_NOREPLACE) == 0) {
    temporary.keep();
  } else if (errno == EEXIST) {
    // The temporary file is unlinked by its destructor, and the existing file is left untouched.
    return CreateOutcome::AlreadyExists;
  } else if (errno == EINVAL || errno == ENOSYS || errno == ENOTSUP) {
    // The link gives the target the temporary file's inode. keep() isn't called, so the destructor
    // unlinks the temporary name and only the target name stays.
    if (::link(temporary.path().c_str(), path.c_str()) != 0) {
      if (errno == EEXIST) return CreateOutcome::AlreadyExists;
      return fail(describe(path, errno));
    }
  } else {
    return fail(describe(path, errno));
  }
  // Without this flush the new name could vanish after a crash even though its data is on disk.
  if (auto synced = sync_folder(folder_of(path)); !synced) return std::unexpected(synced.error());
  return CreateOutcome::Created;
}

Result<void> replace_file_atomic(const std::filesystem::path& path, std::string_view content, unsigned mode) {
  auto temporary = ZELMO_TRY(TemporaryFile::write(path, content, mode));
  // rename() replaces an existing target atomically, so readers see either the old content or the
  // new, never a mix.
  if (::rename(temporary.path().c_str(), path.c_str()) != 0) return fail(describe(path, errno));
  temporary.keep();
  return sync_folder(folder_of(path));
}

Result<void> make_directories(const std::filesystem::path& path) {
  std::error_code error;
  std::filesystem::create_directories(path, error);
  // The error_code overload reports failure here instead of throwing, and a path that already
  // exists is no error.
  if (error) return fail(path.string() + ": " + error.message());
  return {};
}

Result<void> make_private_directory(const std::filesystem::path& path) {
  if (path.has_parent_path()) {
    if (auto made = make_directories(path.parent_path()); !made) return made;
  }
  // Only the last component gets 0700, less the umask. The parents get the default mode, and an
  // already existing folder keeps whatever mode it has.
  if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) return fail(describe(path, errno));
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return fail(describe(path, errno));
  // EEXIST also covers a file or other non-folder with that name, which this check rejects.
  if (!S_ISDIR(info.st_mode)) return fail(path.string() + ": not a folder");
  return {};
}

}  // namespace zelmo::platform
