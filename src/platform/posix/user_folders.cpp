#include "platform/user_folders.hpp"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace zelmo::platform {
namespace {

Result<std::filesystem::path> home_folder() {
  if (const char* home = std::getenv("HOME"); home != nullptr && home[0] == '/') return std::filesystem::path(home);
  std::vector<char> buffer(16384);
  passwd entry{};
  passwd* found = nullptr;
  const int rc = ::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found);
  if (rc == 0 && found != nullptr && found->pw_dir != nullptr && found->pw_dir[0] == '/')
    return std::filesystem::path(found->pw_dir);
  return fail("the user's home folder can't be determined: HOME is not set and the user has no home entry");
}

// The XDG rule: the variable when it holds an absolute path, else the default under home.
Result<std::filesystem::path> xdg_folder(const char* variable, const char* default_below_home) {
  if (const char* value = std::getenv(variable); value != nullptr && value[0] == '/')
    return std::filesystem::path(value);
  return ZELMO_TRY(home_folder()) / default_below_home;
}

Result<std::filesystem::path> read_executable_path() {
  std::error_code error;
  auto path = std::filesystem::canonical("/proc/self/exe", error);
  if (error) return fail("the path of this executable can't be determined: " + error.message());
  return path;
}

}  // namespace

Result<std::filesystem::path> user_home_folder() { return home_folder(); }

Result<std::filesystem::path> user_data_folder() { return xdg_folder("XDG_DATA_HOME", ".local/share"); }

Result<std::filesystem::path> user_config_folder() { return xdg_folder("XDG_CONFIG_HOME", ".config"); }

Result<std::filesystem::path> user_state_folder() { return xdg_folder("XDG_STATE_HOME", ".local/state"); }

Result<std::filesystem::path> user_runtime_folder() {
  const char* value = std::getenv("XDG_RUNTIME_DIR");
  if (value == nullptr || value[0] != '/') return fail("XDG_RUNTIME_DIR does not hold an absolute path");
  const std::string folder = std::string("XDG_RUNTIME_DIR ") + value;
  // After `su` or `sudo` the variable may still name the first user's folder: only one of
  // this user's own, closed to everyone else, is the session's.
  struct stat status {};
  if (::stat(value, &status) != 0) return fail(folder + ": " + errno_message(errno));
  if (!S_ISDIR(status.st_mode)) return fail(folder + ": not a folder");
  if (status.st_uid != ::geteuid()) return fail(folder + ": belongs to another user");
  if ((status.st_mode & 077) != 0) return fail(folder + ": other users may enter it");
  // Root passes every permission bit, but not a read-only mount or an immutable folder.
  if (::faccessat(AT_FDCWD, value, W_OK | X_OK, AT_EACCESS) != 0) return fail(folder + ": " + errno_message(errno));
  return std::filesystem::path(value);
}

Result<std::filesystem::path> executable_path() {
  // Immutable once initialised (thread-safe static): the spot the process started from.
  static const Result<std::filesystem::path> path = read_executable_path();
  return path;
}

}  // namespace zelmo::platform
