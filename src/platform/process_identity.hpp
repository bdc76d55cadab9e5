#pragma once
// Telling a process apart from any later one that gets its id, and ending it only if it is
// still that process: what lets the shell end a service an earlier run of it left behind.

#include "platform/error.hpp"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace zelmo::platform {

struct ProcessIdentity {
  int pid = 0;
  // When it started: on Linux clock ticks after boot (field 22 of /proc/<pid>/stat), paired
  // with the boot's id; on Windows its creation time, and no boot id.
  std::uint64_t start_time = 0;
  std::string boot_id;
  int group = 0;    // process group (Linux); 0 on Windows
  int session = 0;  // session (Linux); 0 on Windows
  std::filesystem::path image;  // the file it ran when identified ("" when hidden); for people

  // Same process: same id, start and boot.
  bool same_process_as(const ProcessIdentity& other) const;
};

// The live process `pid` (a zombie counts as ended), or none.
Result<std::optional<ProcessIdentity>> identify_process(int pid);

// This process.
Result<ProcessIdentity> identify_this_process();
// This process's id.
int current_process_id();

// Ends the process `identity` describes with SIGKILL (Windows: TerminateProcess, code 1)
// only while it still is that process, and waits up to `bound` for it to be gone. False
// when it was already gone or another process now has the id. An error when it can't be
// ended (another user's) or is still there after `bound`.
Result<bool> end_process_if_same(const ProcessIdentity& identity, std::chrono::milliseconds bound);

// The live processes in process group `group`, each identified (Windows: none, since the
// job a child runs in ends all it started).
std::vector<ProcessIdentity> processes_in_group(int group);

}  // namespace zelmo::platform
