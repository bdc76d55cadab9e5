#include "platform/process_start.hpp"

#include <csignal>

namespace zelmo::platform {

void ignore_broken_pipes() {
  struct sigaction action {};
  action.sa_handler = SIG_IGN;
  sigemptyset(&action.sa_mask);
  ::sigaction(SIGPIPE, &action, nullptr);
}

}  // namespace zelmo::platform
