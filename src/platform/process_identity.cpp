// What makes two process identities the same process, shared by both platforms.
#include "platform/process_identity.hpp"

namespace zelmo::platform {

bool ProcessIdentity::same_process_as(const ProcessIdentity& other) const {
  // Not the image: a process that runs another program (a wrapper's exec) stays the same
  // process, and a later one with the same id can't have started in the same tick.
  return pid == other.pid && start_time == other.start_time && boot_id == other.boot_id;
}

}  // namespace zelmo::platform
