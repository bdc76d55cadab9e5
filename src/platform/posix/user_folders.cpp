#include "platform/user_folders.hpp"

#include <cerrno>
#include <cstdlib>
#include <pwd.h>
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

std::optional<std::filesystem::path> user_runtime_folder() {
  if (const char* value = std::getenv("XDG_RUNTIME_DIR"); value != nullptr && value[0] == '/')
    return std::filesystem::path(value);
  return std::nullopt;
}

Result<std::filesystem::path> executable_path() {
  // Immutable once initialised (thread-safe static): the spot the process started from.
  static const Result<std::filesystem::path> path = read_executable_path();
  return path;
}

}  // namespace zelmo::platform
