#pragma once
// The threads that watch the running service: one reader per output pipe, the waiter and
// the relay. Each has a defined end: a reader at the end of its stream, or shortly after
// the service has ended when something it started still holds the pipe; the waiter when
// the service has ended; the relay when the queue closes after the waiter's last event.
// The watch owns them and joins them when it is destroyed.

#include "platform/child_process.hpp"
#include "service/relay.hpp"
#include "service/service_state.hpp"

#include <functional>
#include <memory>
#include <thread>
#include <vector>

namespace zelmo::service {

class ServiceWatch {
 public:
  ServiceWatch() = default;
  ServiceWatch(ServiceWatch&&) = default;
  ServiceWatch& operator=(ServiceWatch&&) = default;
  ~ServiceWatch() = default;  // joins (std::jthread)

  // Starts the two readers and the waiter; they feed a one-event queue.
  void start_producers(std::shared_ptr<platform::ChildProcess> child, UniqueFd stdout_pipe, UniqueFd stderr_pipe);
  // Starts the relay on that queue; `on_end` runs on its thread once the queue has closed.
  void start_relay(std::shared_ptr<RecentOutput> recent_output, std::shared_ptr<ServiceExited> service_exited,
                   RelayOutput output = RelayOutput::console(), std::function<void()> on_end = {});

  struct Channel;

 private:
  std::shared_ptr<Channel> channel_;
  std::vector<std::jthread> threads_;
};

}  // namespace zelmo::service
