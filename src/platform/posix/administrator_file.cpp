/*
 * Reads the machine's policy file and decides whether it can be trusted before handing back its
 * text. The folder is opened first and kept as a descriptor, and the file is opened relative to it
 * without following a link. Every check (file type, owner and write bits of folder and file, size)
 * is made with fstat on the open descriptors, so the objects checked are the ones read. The result
 * is NoPolicy when folder or file is absent, UntrustedPolicy with a reason when a check fails,
 * PolicyDocument with the text, or an error for any other system failure.
 */
#include "platform/posix/administrator_file.hpp"

#include "platform/unique_fd.hpp"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace zelmo::platform {

namespace {

constexpr off_t LARGEST_POLICY_BYTES = 1024 * 1024;

// Why root alone could not have written what `status` describes, or empty when it could.
std::string ownership_problem(const struct stat& status, const char* what) {
  // Only the owner and the group and other write bits are looked at, so a root-owned entry that
  // root alone may write passes.
  if (status.st_uid != 0) return std::string(what) + " no pertenece a root";
  if ((status.st_mode & (S_IWGRP | S_IWOTH)) != 0) return std::string(what) + " se puede modificar sin ser root";
  return {};
}

}  // namespace

Result<PolicyLookup> read_administrator_file(const std::filesystem::path& file) {
  const std::string where = file.string();
  const auto folder = file.parent_path();
  const int folder_fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (folder_fd < 0) {
    // ENOTDIR covers a parent path that runs through something that is not a folder; it counts as
    // no policy, as a missing folder does.
    if (errno == ENOENT || errno == ENOTDIR) return NoPolicy{};
    return fail(folder.string() + ": " + errno_message(errno));
  }
  const UniqueFd folder_handle(folder_fd);
  struct stat folder_status {};
  if (::fstat(folder_fd, &folder_status) != 0) return fail(folder.string() + ": " + errno_message(errno));

  // O_NONBLOCK: a FIFO put in the file's place must not hang the start.
  const int fd = ::openat(folder_fd, file.filename().c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) {
    if (errno == ENOENT) return NoPolicy{};
    // O_NOFOLLOW makes openat fail with ELOOP when the name is a symbolic link, so a link is
    // reported as untrusted instead of as a failure.
    if (errno == ELOOP) return UntrustedPolicy{where, "es un enlace simb\xC3\xB3lico"};
    return fail(where + ": " + errno_message(errno));
  }
  const UniqueFd handle(fd);
  struct stat status {};
  if (::fstat(fd, &status) != 0) return fail(where + ": " + errno_message(errno));
  if (!S_ISREG(status.st_mode)) return UntrustedPolicy{where, "no es un fichero normal"};
  if (auto problem = ownership_problem(folder_status, "su carpeta"); !problem.empty())
    return UntrustedPolicy{where, std::move(problem)};
  if (auto problem = ownership_problem(status, "el fichero"); !problem.empty())
    return UntrustedPolicy{where, std::move(problem)};
  // The size from fstat is a first check; the read loop checks again, because the file can grow
  // between fstat and the reads.
  if (status.st_size > LARGEST_POLICY_BYTES) return UntrustedPolicy{where, "ocupa m\xC3\xA1s de 1 MiB"};

  std::string text;
  char buffer[16384];
  for (;;) {
    const ssize_t count = ::read(fd, buffer, sizeof buffer);
    if (count < 0 && errno == EINTR) continue;
    if (count < 0) return fail(where + ": " + errno_message(errno));
    if (count == 0) break;
    text.append(buffer, static_cast<std::size_t>(count));
    // With 16384-byte reads, text holds at most 1 MiB plus one buffer before this stops the loop.
    if (text.size() > static_cast<std::size_t>(LARGEST_POLICY_BYTES))
      return UntrustedPolicy{where, "ocupa m\xC3\xA1s de 1 MiB"};
  }
  return PolicyDocument{where, std::move(text)};
}

Result<PolicyLookup> find_administrator_policy() { return read_administrator_file(ADMINISTRATOR_POLICY_FILE); }

}  // namespace zelmo::platform
