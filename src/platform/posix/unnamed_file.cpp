/*
 * Holds file content that has no name in a folder until name_as gives it one. The data grows
 * through append, is read through read_at or map, and can be cut with truncate. The object's own
 * size_ is both the append position and the length used by map and name_as. The file is created
 * with O_TMPFILE where possible, which is marked linkable, and otherwise as a named file unlinked
 * at once. ReadOnlyMapping owns an mmap region and unmaps it when destroyed or assigned over.
 */
#include "platform/unnamed_file.hpp"

#include "platform/confined_directory.hpp"

#include <cerrno>
#include <cstdint>
#include <fcntl.h>
#include <string>
#include <sys/mman.h>
#include <sys/stat.h>
#include <utility>
#include <unistd.h>

namespace zelmo::platform {
namespace {

std::string describe(const std::filesystem::path& path, int error_number) {
  return path.string() + ": " + errno_message(error_number);
}

// Where O_TMPFILE is unsupported (EOPNOTSUPP, EISDIR on old kernels): a uniquely named
// file, unlinked as soon as it exists.
Result<UniqueFd> create_and_unlink(const std::filesystem::path& folder) {
  // Names combine the pid and the attempt number. O_EXCL means an existing file is never reused,
  // and 100 collisions in a row give up.
  for (int attempt = 0; attempt < 100; ++attempt) {
    const auto path = folder / (".zelmo-download-" + std::to_string(::getpid()) + "-" + std::to_string(attempt));
    UniqueFd fd(::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!fd) {
      if (errno == EEXIST) continue;
      return fail(errno_message(errno));
    }
    ::unlink(path.c_str());
    return fd;
  }
  return fail("too many temporary files exist");
}

}  // namespace

// The moved-from object is left empty so that its destructor unmaps nothing.
ReadOnlyMapping::ReadOnlyMapping(ReadOnlyMapping&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)), size_(std::exchange(other.size_, 0)) {}

ReadOnlyMapping& ReadOnlyMapping::operator=(ReadOnlyMapping&& other) noexcept {
  if (this != &other) {
    if (data_ != nullptr) ::munmap(const_cast<std::uint8_t*>(data_), size_);
    data_ = std::exchange(other.data_, nullptr);
    size_ = std::exchange(other.size_, 0);
  }
  return *this;
}

ReadOnlyMapping::~ReadOnlyMapping() {
  if (data_ != nullptr) ::munmap(const_cast<std::uint8_t*>(data_), size_);
}

Result<ReadOnlyMapping> UnnamedFile::map() const {
  // mmap rejects a zero length, so an empty file gives an empty mapping.
  if (size_ == 0) return ReadOnlyMapping();
  void* data = ::mmap(nullptr, static_cast<std::size_t>(size_), PROT_READ, MAP_SHARED, fd_.get(), 0);
  if (data == MAP_FAILED) return fail(errno_message(errno));
  ::madvise(data, static_cast<std::size_t>(size_), MADV_SEQUENTIAL);
  return ReadOnlyMapping(static_cast<const std::uint8_t*>(data), static_cast<std::size_t>(size_));
}

Result<UnnamedFile> UnnamedFile::create(const std::filesystem::path& folder) {
  const int fd = ::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  // Only an O_TMPFILE file can be linked into place later. The fallback file's name is already
  // gone.
  if (fd >= 0) return UnnamedFile(UniqueFd(fd), true);
  if (errno != EOPNOTSUPP && errno != EISDIR) return fail(errno_message(errno));
  return UnnamedFile(ZELMO_TRY(create_and_unlink(folder)), false);
}

Result<void> UnnamedFile::append(std::span<const std::uint8_t> bytes) {
  std::span<const std::uint8_t> rest = bytes;
  while (!rest.empty()) {
    // pwrite at size_ makes appends independent of the descriptor's offset. size_ counts each
    // completed write, even if a later one fails.
    const ssize_t count = ::pwrite(fd_.get(), rest.data(), rest.size(), static_cast<off_t>(size_));
    if (count < 0) {
      if (errno == EINTR) continue;
      return fail(errno_message(errno));
    }
    rest = rest.subspan(static_cast<std::size_t>(count));
    size_ += static_cast<std::uint64_t>(count);
  }
  return {};
}

// Can also lengthen the file; size_ follows either way.
Result<void> UnnamedFile::truncate(std::uint64_t size) {
  if (::ftruncate(fd_.get(), static_cast<off_t>(size)) != 0) return fail(errno_message(errno));
  size_ = size;
  return {};
}

// Returns fewer bytes than the buffer holds only when end of file is reached.
Result<std::size_t> UnnamedFile::read_at(std::uint64_t offset, std::span<std::uint8_t> buffer) const {
  std::size_t done = 0;
  while (done < buffer.size()) {
    const ssize_t count =
        ::pread(fd_.get(), buffer.data() + done, buffer.size() - done, static_cast<off_t>(offset + done));
    if (count < 0) {
      if (errno == EINTR) continue;
      return fail(errno_message(errno));
    }
    if (count == 0) break;
    done += static_cast<std::size_t>(count);
  }
  return done;
}

// The mode is set first, so the name appears with its final permissions. Linking through
// /proc/self/fd with AT_SYMLINK_FOLLOW gives the unnamed file a name. EEXIST is final, while other
// link errors fall back to copying. O_EXCL on the copy means an existing file is never
// overwritten.
Result<void> UnnamedFile::name_as(const std::filesystem::path& path, unsigned mode) const {
  if (::fchmod(fd_.get(), static_cast<mode_t>(mode)) != 0) return fail(describe(path, errno));
  if (linkable_) {
    const std::string self = "/proc/self/fd/" + std::to_string(fd_.get());
    if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, path.c_str(), AT_SYMLINK_FOLLOW) == 0) return {};
    if (errno == EEXIST) return fail(describe(path, errno));
  }
  // No link possible (no /proc, or an unlinked file): a copy, removed again if incomplete.
  UniqueFd copy(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, static_cast<mode_t>(mode)));
  if (!copy) return fail(describe(path, errno));
  std::uint64_t offset = 0;
  Result<void> copied;
  while (copied && offset < size_) {
    off_t from = static_cast<off_t>(offset);
    // Passing an explicit offset leaves the source descriptor's own offset untouched. A result of
    // 0 before size_ is reached becomes EIO.
    const ssize_t count = ::copy_file_range(fd_.get(), &from, copy.get(), nullptr, size_ - offset, 0);
    if (count < 0 && errno == EINTR) continue;
    if (count <= 0) {
      copied = fail(describe(path, count < 0 ? errno : EIO));
      break;
    }
    offset += static_cast<std::uint64_t>(count);
  }
  if (copied) copied = close_checked(std::move(copy));
  // A partial or unclosed copy is removed, so a failure leaves no file at `path`.
  if (!copied) ::unlink(path.c_str());
  return copied;
}

}  // namespace zelmo::platform
