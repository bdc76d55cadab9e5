#pragma once
// What every program start shares: the argument vector and posix_spawn's set-up objects.

#include <spawn.h>

#include <string>
#include <vector>

namespace zelmo::platform {

// argv for execve/posix_spawn: the program, its arguments and the closing null. The
// pointers point into the given strings, which must outlive the vector.
std::vector<char*> argument_vector(const std::string& program, const std::vector<std::string>& arguments);

// posix_spawn's attribute and file-action objects, destroyed on every path. The child starts
// with no signal blocked and every signal at its default action, whatever this process has
// set up for itself; `extra_flags` adds to that (POSIX_SPAWN_SETSID, for one).
class SpawnSetup {
 public:
  explicit SpawnSetup(short extra_flags = 0);
  ~SpawnSetup();
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;

  posix_spawnattr_t* attributes() { return &attributes_; }
  posix_spawn_file_actions_t* actions() { return &actions_; }

 private:
  posix_spawnattr_t attributes_{};
  posix_spawn_file_actions_t actions_{};
};

}  // namespace zelmo::platform
