#pragma once
// The relay: copies the service's events to the shell's console streams, keeps the last
// lines in RecentOutput and raises ServiceExited at the end.

#include "service/event_queue.hpp"
#include "service/service_state.hpp"

#include <functional>
#include <memory>
#include <string_view>

namespace zelmo::service {

// Where the relay writes; the console by default, something else in tests and benches.
// A burst of lines (events that wait one behind the other) is written as one text, and
// standard output is flushed whenever no further event is waiting and before anything goes
// to standard error, so nothing lingers and the two streams keep their order, while a
// burst of lines costs one write (and one copy into the log) instead of one per line.
struct RelayOutput {
  std::function<void(std::string_view)> standard_output;
  std::function<void(std::string_view)> standard_error;  // unbuffered
  std::function<void()> flush_standard_output = [] {};

  static RelayOutput console();
};

// Takes events one at a time, in order, until the queue is closed.
void relay_service_events(ServiceEventQueue& queue, RecentOutput& recent_output, ServiceExited& service_exited,
                          const RelayOutput& output);

// The termination line's placeholder: "Some(3)", "Some(-1)" or "None".
std::string exit_code_text(std::optional<int> code);

}  // namespace zelmo::service
