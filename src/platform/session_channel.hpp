#pragma once
// What one user's processes use to find each other: a folder only that user can enter,
// holding a lock file (flock: the kernel releases it however its holder ends) and a Unix
// stream socket. Both ends learn the other's user from the kernel (SO_PEERCRED).
// On Windows: a byte lock on the file (LockFileEx, released as well however its holder
// ends) and a local named pipe whose name is made from the folder's path; each end learns
// the other's user from its process token.

#include "platform/error.hpp"
#include "platform/unique_fd.hpp"

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#ifndef _WIN32
#include <sys/types.h>
#endif

namespace zelmo::platform {

#ifdef _WIN32
using UserId = std::string;  // the user's security identifier, "S-1-5-21-…"
#else
using UserId = uid_t;
#endif

class PrivateFolder {
 public:
  // Opens `folder`, creating it (mode 0700) and its missing parents. A folder owned by
  // another user is refused; one of ours that other users may enter is closed to them.
  static Result<PrivateFolder> open(const std::filesystem::path& folder);

  NativeHandle fd() const { return fd_.get(); }
  const std::filesystem::path& path() const { return path_; }

 private:
  PrivateFolder(UniqueFd fd, std::filesystem::path path) : fd_(std::move(fd)), path_(std::move(path)) {}

  UniqueFd fd_;
  std::filesystem::path path_;
};

// An exclusive lock on a file of the folder, held until it is released or the process ends.
class FileLock {
 public:
  // Takes the lock on `name` (created 0600 when absent); none when another process holds it.
  static Result<std::optional<FileLock>> try_take(const PrivateFolder& folder, const std::string& name);
  // Gives the lock up now.
  void release() { fd_.reset(); }

 private:
  explicit FileLock(UniqueFd fd) : fd_(std::move(fd)) {}
  UniqueFd fd_;
};

// One accepted or opened connection of the socket.
class LocalConnection {
 public:
  LocalConnection(UniqueFd fd, UserId peer_user, long peer_process)
      : fd_(std::move(fd)), peer_user_(std::move(peer_user)), peer_process_(peer_process) {}

  // The user the process at the other end ran as when it opened or accepted the connection.
  const UserId& peer_user() const { return peer_user_; }
  // That process's id; 0 when the system did not say.
  long peer_process() const { return peer_process_; }
  // Reads until a line feed, `max_bytes`, the end of the stream or `timeout`, whichever
  // comes first; returns what arrived.
  Result<std::string> receive_line(std::size_t max_bytes, std::chrono::milliseconds timeout);
  Result<void> send(std::string_view text);

 private:
  UniqueFd fd_;
  UserId peer_user_;
  long peer_process_ = 0;
};

class LocalListener {
 public:
  // Listens on the socket `name` of the folder (mode 0600), replacing whatever file holds
  // that name: callers hold the folder's lock, so any such socket is a dead one's.
  static Result<LocalListener> listen(const PrivateFolder& folder, const std::string& name);
  ~LocalListener();
  LocalListener(LocalListener&&) = default;
  LocalListener& operator=(LocalListener&&) = default;

  // Waits for the next connection; none once stop() has been called.
  Result<std::optional<LocalConnection>> accept();
  // Any thread: ends a wait in accept(), now or later.
  void stop();
  // Stops listening and removes the socket's name; callers connecting later are refused.
  void close();

 private:
  LocalListener(UniqueFd socket, UniqueFd wake, UniqueFd folder, std::string name)
      : socket_(std::move(socket)), wake_(std::move(wake)), folder_(std::move(folder)), name_(std::move(name)) {}

  UniqueFd socket_;
  UniqueFd wake_;    // eventfd written by stop() (Windows: an event it sets)
  UniqueFd folder_;  // to remove the socket's name when done (Windows: none, a pipe has no file)
  std::string name_;
};

// Connects to the socket `name` of the folder.
Result<LocalConnection> connect_local(const PrivateFolder& folder, const std::string& name);

UserId current_user();

}  // namespace zelmo::platform
