#pragma once
// The queue between the service's readers and waiter (producers) and the relay (the one
// consumer). It holds a fixed number of events: a producer that finds it full waits until
// the relay has taken one, so a flooding service is slowed to the relay's pace instead of
// filling memory. It closes once every producer has said it is done and the last event
// has been taken.
//
// Every line is a hand-off between two threads, so that hand-off is what costs. The ring's
// two positions are atomics: while neither side finds the ring empty or full, neither takes
// a lock or makes a system call, and one read of the service's pipe (dozens of lines) goes
// in without the reader waiting for the relay line by line. A side that has to wait spins
// briefly, then yields (the other side is usually just about to act), and only then sleeps
// on a condition variable, announcing that it sleeps so the other side knows to wake it.

#include "service/service_event.hpp"

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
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
  // Whether an event is waiting to be taken right now.
  bool has_event() const { return taken_.load(std::memory_order_acquire) != stored_.load(std::memory_order_acquire); }
  // Whether an event is waiting now or arrives within a brief spin (a few microseconds,
  // no system call): during a burst the next line is usually about to be handed over.
  bool has_event_soon() const;

 private:
  // Spins, then sleeps, until `ready()`; `sleeping` tells the other side to wake us.
  template <typename Ready>
  void await(Ready ready, std::atomic<bool>& sleeping, std::condition_variable& wake);
  void wake_if_sleeping(std::atomic<bool>& sleeping, std::condition_variable& wake);

  // Events the ring holds at most: a read of the service's pipe is a few dozen lines.
  static constexpr std::uint64_t CAPACITY = 128;

  // Slot `n % CAPACITY` holds event n. Events taken_ .. stored_ - 1 belong to the consumer,
  // the other slots to the producer whose turn it is. Each position is written by one side.
  std::array<ServiceEvent, CAPACITY> slots_;
  std::atomic<std::uint64_t> stored_{0};
  std::atomic<std::uint64_t> taken_{0};
  std::atomic<int> producers_;
  std::atomic<bool> closed_{false};

  std::mutex sleep_mutex_;
  std::condition_variable room_;
  std::condition_variable event_;
  std::atomic<bool> producer_sleeping_{false};
  std::atomic<bool> consumer_sleeping_{false};
  // Producers hand events over one at a time; the others queue on this lock.
  std::mutex producer_turn_;
};

}  // namespace zelmo::service
