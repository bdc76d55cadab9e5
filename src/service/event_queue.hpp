#pragma once
// The queue between the service's readers and waiter (producers) and the relay (the one
// consumer). It holds one event: a producer that finds it full waits until the relay has
// taken the event before, so a flooding service is slowed to the relay's pace instead of
// filling memory. It closes once every producer has said it is done and the last event
// has been taken.
//
// Every line is a hand-off between two threads, so that hand-off is what costs. Each side
// first spins briefly on an atomic flag (the other side is usually just about to act) and
// only then sleeps on a condition variable; a sleeper is woken only when it announced that
// it sleeps, so the common path takes no system call.

#include "service/service_event.hpp"

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <optional>

namespace zelmo::service {

class ServiceEventQueue {
 public:
  explicit ServiceEventQueue(int producers);
  ServiceEventQueue(const ServiceEventQueue&) = delete;
  ServiceEventQueue& operator=(const ServiceEventQueue&) = delete;

  // Waits for room, then stores the event.
  void push(ServiceEvent event);
  // A producer has sent its last event.
  void producer_done();
  // The next event, waiting for one; none once the queue is closed and empty.
  std::optional<ServiceEvent> pop();

 private:
  bool spin_until(bool want_full);

  std::mutex mutex_;
  std::condition_variable room_;
  std::condition_variable event_;
  std::optional<ServiceEvent> slot_;
  int producers_;
  int producers_sleeping_ = 0;
  bool consumer_sleeping_ = false;
  // Mirrors slot_.has_value() / "no producers left" for lock-free spinning.
  std::atomic<bool> full_{false};
  std::atomic<bool> closed_{false};
  // Producers hand events over one at a time; the others queue on this lock.
  std::mutex producer_turn_;
};

}  // namespace zelmo::service
