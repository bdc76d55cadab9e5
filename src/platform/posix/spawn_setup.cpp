/*
 * Builds the argv array for program starts and sets up posix_spawn's attribute and file-action
 * objects. The constructor clears the child's signal mask and resets every signal to its default,
 * and the destructor frees both objects.
 */
#include "platform/posix/spawn_setup.hpp"

#include <csignal>

namespace zelmo::platform {

std::vector<char*> argument_vector(const std::string& program, const std::vector<std::string>& arguments) {
  std::vector<char*> argv;
  // One slot for the program, one per argument and one for the closing null.
  argv.reserve(arguments.size() + 2);
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const auto& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  return argv;
}

SpawnSetup::SpawnSetup(short extra_flags) {
  posix_spawnattr_init(&attributes_);
  posix_spawn_file_actions_init(&actions_);
  sigset_t no_signals;
  sigemptyset(&no_signals);
  sigset_t all_signals;
  sigfillset(&all_signals);
  posix_spawnattr_setsigmask(&attributes_, &no_signals);
  posix_spawnattr_setsigdefault(&attributes_, &all_signals);
  // Without these two flags, the mask and default set above would be ignored by posix_spawn.
  posix_spawnattr_setflags(&attributes_,
                           static_cast<short>(POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | extra_flags));
}

SpawnSetup::~SpawnSetup() {
  posix_spawn_file_actions_destroy(&actions_);
  posix_spawnattr_destroy(&attributes_);
}

}  // namespace zelmo::platform
