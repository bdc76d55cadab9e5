/*
 * Provides local stream sockets and lock files inside a folder that belongs to the current user.
 * PrivateFolder opens the folder, checks its owner and closes it to others. Socket addresses and
 * lock files are named through its descriptor. LocalListener binds and listens there; accept waits
 * on both the socket and an eventfd that stop() signals. connect_local is the client side. Each
 * end learns the peer's uid and pid from the kernel. LocalConnection reads bounded, newline-ended
 * lines and sends whole strings.
 */
#include "platform/session_channel.hpp"

#include "platform/confined_directory.hpp"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace zelmo::platform {
namespace {

// The socket's address names it through the folder's descriptor, which keeps the address
// short however deep the folder lies (a socket path holds at most 107 bytes).
Result<sockaddr_un> socket_address(const PrivateFolder& folder, const std::string& name) {
  // For folder descriptor 7 and name "s", the path is "/proc/self/fd/7/s". Names that are empty or
  // contain '/' are rejected. So is any path that leaves no byte for the closing null, hence ">=".
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string path = "/proc/self/fd/" + std::to_string(folder.fd()) + "/" + name;
  if (name.empty() || name.find('/') != std::string::npos || path.size() >= sizeof address.sun_path)
    return fail("unusable socket name: " + name);
  // The closing null is copied too.
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  return address;
}

// The user and process at the other end, as the kernel recorded them at connect time.
Result<ucred> peer_of(int fd) {
  ucred credentials{};
  socklen_t length = sizeof credentials;
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0) return fail(errno_message(errno));
  return credentials;
}

}  // namespace

uid_t current_user() { return ::geteuid(); }

// Requires an absolute path and creates missing folders. O_NOFOLLOW refuses a symlink as the last
// component. The folder must belong to the effective user, and any group or other permission bits
// are removed.
Result<PrivateFolder> PrivateFolder::open(const std::filesystem::path& folder) {
  if (!folder.is_absolute()) return fail("not an absolute path: " + folder.string());
  ZELMO_TRY(create_directories_if_absent(folder));
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return fail(folder.string() + ": " + errno_message(errno));
  UniqueFd owned(fd);
  struct stat status {};
  if (::fstat(fd, &status) != 0) return fail(folder.string() + ": " + errno_message(errno));
  if (status.st_uid != current_user()) return fail(folder.string() + ": belongs to another user");
  // Ours but open to others (made by hand, or by an older program): closed again.
  if ((status.st_mode & 077) != 0 && ::fchmod(fd, 0700) != 0)
    return fail(folder.string() + ": other users may enter it, and it can't be closed to them: " + errno_message(errno));
  return PrivateFolder(std::move(owned), folder);
}

Result<std::optional<FileLock>> FileLock::try_take(const PrivateFolder& folder, const std::string& name) {
  // The lock file is created if absent with mode 0600, and a symlink in its place is refused.
  const int fd = ::openat(folder.fd(), name.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return fail((folder.path() / name).string() + ": " + errno_message(errno));
  UniqueFd owned(fd);
  // EINTR is retried. EWOULDBLOCK means another holder has the lock, which gives an empty optional
  // rather than a failure. The lock lasts as long as the returned FileLock keeps the descriptor
  // open.
  while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    if (errno == EWOULDBLOCK) return std::optional<FileLock>();
    if (errno != EINTR) return fail((folder.path() / name).string() + ": " + errno_message(errno));
  }
  return std::optional<FileLock>(FileLock(std::move(owned)));
}

// Stops when the last received byte is a newline, at max_bytes, at the timeout, or when the peer
// closes. Whatever arrived so far is returned, which may be empty or lack the newline. If a chunk
// reads "a\nb", reading goes on, because the last byte is 'b'.
Result<std::string> LocalConnection::receive_line(std::size_t max_bytes, std::chrono::milliseconds timeout) {
  std::string received;
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (received.size() < max_bytes && (received.empty() || received.back() != '\n')) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    pollfd wait{fd_.get(), POLLIN, 0};
    const int ready = ::poll(&wait, 1, static_cast<int>(left.count()));
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0) return fail(errno_message(errno));
    if (ready == 0) break;
    char buffer[64];
    // At most 64 bytes per read, and never past max_bytes.
    const ssize_t count = ::recv(fd_.get(), buffer, std::min(sizeof buffer, max_bytes - received.size()), 0);
    if (count < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (count < 0) return fail(errno_message(errno));
    if (count == 0) break;
    received.append(buffer, static_cast<std::size_t>(count));
  }
  return received;
}

// MSG_NOSIGNAL makes a closed peer an EPIPE failure instead of SIGPIPE. Partial sends loop until
// every byte is gone.
Result<void> LocalConnection::send(std::string_view text) {
  while (!text.empty()) {
    const ssize_t count = ::send(fd_.get(), text.data(), text.size(), MSG_NOSIGNAL);
    if (count < 0 && errno == EINTR) continue;
    if (count < 0) return fail(errno_message(errno));
    text.remove_prefix(static_cast<std::size_t>(count));
  }
  return {};
}

// A stale socket file from an earlier listener is removed first, since bind won't reuse an
// existing name. The folder descriptor is duplicated so that close() can still unlink the socket
// after the PrivateFolder is gone.
Result<LocalListener> LocalListener::listen(const PrivateFolder& folder, const std::string& name) {
  const auto address = ZELMO_TRY(socket_address(folder, name));
  const int socket_fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (socket_fd < 0) return fail(errno_message(errno));
  UniqueFd socket(socket_fd);
  if (::unlinkat(folder.fd(), name.c_str(), 0) != 0 && errno != ENOENT)
    return fail((folder.path() / name).string() + ": " + errno_message(errno));
  if (::bind(socket_fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
    return fail((folder.path() / name).string() + ": " + errno_message(errno));
  // The folder already keeps other users out; the socket says the same on its own.
  if (::fchmodat(folder.fd(), name.c_str(), 0600, 0) != 0 || ::listen(socket_fd, 8) != 0)
    return fail((folder.path() / name).string() + ": " + errno_message(errno));
  const int wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (wake < 0) return fail(errno_message(errno));
  const int folder_fd = ::fcntl(folder.fd(), F_DUPFD_CLOEXEC, 0);
  if (folder_fd < 0) {
    ::close(wake);
    return fail(errno_message(errno));
  }
  return LocalListener(std::move(socket), UniqueFd(wake), UniqueFd(folder_fd), name);
}

LocalListener::~LocalListener() { close(); }

// The socket file is unlinked only while the socket is still open, so a second close() unlinks
// nothing.
void LocalListener::close() {
  if (socket_ && folder_) ::unlinkat(folder_.get(), name_.c_str(), 0);
  socket_.reset();
}

// Blocks with no timeout. A stop takes precedence over a waiting connection. The eventfd is never
// read, so after stop() every later accept returns empty at once.
Result<std::optional<LocalConnection>> LocalListener::accept() {
  for (;;) {
    pollfd waits[2] = {{socket_.get(), POLLIN, 0}, {wake_.get(), POLLIN, 0}};
    if (::poll(waits, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return fail(errno_message(errno));
    }
    if (waits[1].revents != 0) return std::optional<LocalConnection>();
    // The socket is non-blocking, so EAGAIN here means another accept took the connection first.
    const int fd = ::accept4(socket_.get(), nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
      // A caller that gave up before being accepted is no error of ours.
      if (errno == EAGAIN || errno == EINTR || errno == ECONNABORTED) continue;
      return fail(errno_message(errno));
    }
    UniqueFd connection(fd);
    auto peer = peer_of(fd);
    // A connection whose credentials can't be read is closed by UniqueFd, and waiting resumes.
    if (!peer) continue;
    return std::optional<LocalConnection>(LocalConnection(std::move(connection), peer->uid, peer->pid));
  }
}

// Adds 1 to the eventfd counter, which leaves it readable and wakes accept(). The write's result
// is ignored.
void LocalListener::stop() {
  const std::uint64_t one = 1;
  (void)!::write(wake_.get(), &one, sizeof one);
}

Result<LocalConnection> connect_local(const PrivateFolder& folder, const std::string& name) {
  const auto address = ZELMO_TRY(socket_address(folder, name));
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return fail(errno_message(errno));
  UniqueFd socket(fd);
  while (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    if (errno != EINTR) return fail((folder.path() / name).string() + ": " + errno_message(errno));
  }
  // The kernel's record of the listener's user and process, so the caller can check who it
  // reached.
  const ucred peer = ZELMO_TRY(peer_of(fd));
  return LocalConnection(std::move(socket), peer.uid, peer.pid);
}

}  // namespace zelmo::platform
