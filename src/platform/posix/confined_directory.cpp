/*
 * Creates folders and files below one fixed folder, given the path as a list of single names. Each
 * name is checked first. Each folder is then opened from the one above with openat and O_NOFOLLOW,
 * starting from a duplicate of the held descriptor, so neither "..", a slash nor a symbolic link
 * can lead outside. open_parent walks every name but the last; create_directories, create_file and
 * write_new_file then act on that last name inside the folder it returns. Free functions write
 * every byte, close with a check, and make folders by plain path.
 */
#include "platform/confined_directory.hpp"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace zelmo::platform {
namespace {

constexpr int DIRECTORY_FLAGS = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

// A NUL inside the string would cut the name short at the system call, so it is refused along with
// empty names, "." and "..", and slashes.
bool is_plain_component(const std::string& component) {
  return !component.empty() && component != "." && component != ".." &&
         component.find('/') == std::string::npos && component.find('\0') == std::string::npos;
}

Result<void> check_components(std::span<const std::string> components) {
  // open_parent depends on at least one name: with none, first(size() - 1) and back() would have
  // no element to take.
  if (components.empty()) return fail("empty path");
  for (const auto& component : components)
    if (!is_plain_component(component)) return fail("path component `" + component + "` leaves the folder");
  return {};
}

}  // namespace

Result<ConfinedDirectory> ConfinedDirectory::open(const std::filesystem::path& folder) {
  const int fd = ::open(folder.c_str(), DIRECTORY_FLAGS);
  if (fd < 0) return fail(errno_message(errno));
  return ConfinedDirectory(UniqueFd(fd), folder);
}

Result<UniqueFd> ConfinedDirectory::open_parent(std::span<const std::string> components, bool create) const {
  ZELMO_TRY(check_components(components));
  // A duplicate is walked so the held descriptor stays open and in place; each reset closes the
  // folder just left once the next one is open.
  UniqueFd current(::dup(fd_.get()));
  if (!current) return fail(errno_message(errno));
  for (const auto& component : components.first(components.size() - 1)) {
    // With create, a name that already exists is no error; the openat below then refuses it unless
    // it is a real folder and not a link.
    if (create && ::mkdirat(current.get(), component.c_str(), 0700) != 0 && errno != EEXIST)
      return fail(errno_message(errno));
    // O_NOFOLLOW refuses a symbolic link in place of the folder (ELOOP).
    const int next = ::openat(current.get(), component.c_str(), DIRECTORY_FLAGS);
    if (next < 0) return fail(errno_message(errno));
    current.reset(next);
  }
  return current;
}

Result<void> ConfinedDirectory::create_directories(std::span<const std::string> components) const {
  ZELMO_TRY(check_components(components));
  const UniqueFd parent = ZELMO_TRY(open_parent(components, true));
  if (::mkdirat(parent.get(), components.back().c_str(), 0700) != 0) {
    const int error = errno;
    if (error != EEXIST) return fail(errno_message(error));
    struct stat status {};
    // An existing entry counts only if it is a folder itself; AT_SYMLINK_NOFOLLOW makes a link to
    // a folder show as a link, so it fails with ENOTDIR.
    if (::fstatat(parent.get(), components.back().c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0)
      return fail(errno_message(errno));
    if (!S_ISDIR(status.st_mode)) return fail(errno_message(ENOTDIR));
  }
  return {};
}

Result<UniqueFd> ConfinedDirectory::create_file(std::span<const std::string> components, mode_t mode) const {
  const UniqueFd parent = ZELMO_TRY(open_parent(components, true));
  // O_EXCL with O_NOFOLLOW fails on any existing entry, link or not, so this only ever opens a
  // file it has just created.
  const int fd = ::openat(parent.get(), components.back().c_str(),
                          O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
  if (fd < 0) return fail(errno_message(errno));
  return UniqueFd(fd);
}

Result<void> ConfinedDirectory::write_new_file(std::span<const std::string> components,
                                               std::span<const std::byte> bytes, mode_t mode) const {
  const UniqueFd parent = ZELMO_TRY(open_parent(components, true));
  const char* name = components.back().c_str();
  UniqueFd file(::openat(parent.get(), name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
  if (!file) return fail(errno_message(errno));
  auto written = write_all(file.get(), bytes);
  // The close is checked too, because a write error can be reported only when the file is closed.
  if (written) written = close_checked(std::move(file));
  // After a failed write or close the partial file is removed, so the name ends up holding all the
  // bytes or nothing; the result of the removal is ignored.
  if (!written) ::unlinkat(parent.get(), name, 0);
  return written;
}

Result<void> write_all(int fd, std::span<const std::byte> bytes) {
  while (!bytes.empty()) {
    const ssize_t count = ::write(fd, bytes.data(), bytes.size());
    if (count < 0) {
      if (errno == EINTR) continue;
      return fail(errno_message(errno));
    }
    // A short write carries on from where it stopped: 10 bytes with 4 written leaves 6 for the
    // next call.
    bytes = bytes.subspan(static_cast<std::size_t>(count));
  }
  return {};
}

Result<void> close_checked(UniqueFd fd) {
  // The descriptor is gone after close() whatever it returns, so it is never retried.
  if (::close(fd.release()) != 0 && errno != EINTR) return fail(errno_message(errno));
  return {};
}

Result<DirectoryCreation> create_directory_if_absent(const std::filesystem::path& folder) {
  if (::mkdir(folder.c_str(), 0700) == 0) return DirectoryCreation::Created;
  if (errno == EEXIST) return DirectoryCreation::AlreadyExists;
  return fail(errno_message(errno));
}

Result<void> create_directories_if_absent(const std::filesystem::path& folder) {
  std::filesystem::path prefix;
  for (const auto& part : folder) {
    prefix /= part;
    // For "/var/a" the prefixes are "/", "/var" and "/var/a"; the root is skipped, and each other
    // prefix is made when absent. A relative path has an empty root, so none of its prefixes is
    // skipped.
    if (prefix == prefix.root_path()) continue;
    // An existing prefix is accepted as it is; a failure names the prefix where it happened.
    if (auto created = create_directory_if_absent(prefix); !created)
      return fail(prefix.string() + ": " + created.error().message);
  }
  return {};
}

}  // namespace zelmo::platform
