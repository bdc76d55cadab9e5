#pragma once
// State shared between the output relay (writer) and the startup orchestration (reader).

#include <atomic>
#include <deque>
#include <mutex>
#include <string>

namespace zelmo::service {

// The last non-blank lines of the service's output and failure texts, oldest first.
struct RecentOutput {
  static constexpr std::size_t MAX_LINES = 12;
  mutable std::mutex mutex;
  std::deque<std::string> lines;
};

// Set once (release) when the service has terminated; read with acquire.
using ServiceExited = std::atomic<bool>;

}  // namespace zelmo::service
