/*
 * Starts other programs from this process, either left running in a new session or replacing the
 * current process image, and gives a program file execute permission.
 */
#include "platform/detached_process.hpp"

#include "platform/posix/spawn_setup.hpp"

#include <cerrno>
#include <fcntl.h>
#include <cstdio>
#include <sys/stat.h>
#include <unistd.h>

extern char** environ;

namespace zelmo::platform {

Result<void> make_executable(const std::filesystem::path& file) {
  struct stat status {};
  if (::stat(file.c_str(), &status) != 0) return fail(errno_message(errno));
  // Example: mode 0644 has read bits 0444, which shift to 0111, so the file becomes 0755. The
  // owner always gets execute, even without read.
  const mode_t read_bits = status.st_mode & (S_IRUSR | S_IRGRP | S_IROTH);
  // Each read bit shifted by two is the matching execute bit.
  const mode_t mode = (status.st_mode & 07777) | S_IXUSR | (read_bits >> 2);
  if (::chmod(file.c_str(), mode) != 0) return fail(errno_message(errno));
  return {};
}

Result<void> spawn_detached(const std::string& program, const std::vector<std::string>& arguments) {
  auto argv = argument_vector(program, arguments);
  SpawnSetup setup(POSIX_SPAWN_SETSID);
  // The child's standard input is /dev/null, so its reads get end of file at once instead of
  // taking this process's input.
  posix_spawn_file_actions_addopen(setup.actions(), 0, "/dev/null", O_RDONLY, 0);
  pid_t pid = 0;
  const int error = ::posix_spawn(&pid, program.c_str(), setup.actions(), setup.attributes(), argv.data(), environ);
  // posix_spawn reports failure through its return value, not errno, so that value is what gets
  // described.
  if (error != 0) return fail(errno_message(error));
  return {};
}

Result<void> replace_process(const std::string& program, const std::vector<std::string>& arguments) {
  auto argv = argument_vector(program, arguments);
  // execv replaces the image without flushing stdio buffers. Flushing first keeps output that was
  // already printed.
  std::fflush(stdout);
  std::fflush(stderr);
  ::execv(program.c_str(), argv.data());
  // Reached only when execv failed.
  return fail(errno_message(errno));
}

}  // namespace zelmo::platform
