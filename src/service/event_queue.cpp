#include "service/event_queue.hpp"

#include <thread>

namespace zelmo::service {
namespace {

inline void cpu_relax() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#elif defined(__aarch64__)
  asm volatile("yield");
#endif
}

// Long enough to cover the other side's work on one line (a write of ~100 bytes), short
// enough that a quiet service costs no measurable CPU.
constexpr int SPIN_ROUNDS = 4000;
constexpr int YIELD_ROUNDS = 4;

}  // namespace

ServiceEventQueue::ServiceEventQueue(int producers) : producers_(producers) {
  if (producers_ <= 0) closed_.store(true);
}

bool ServiceEventQueue::spin_until(bool want_full) {
  const auto settled = [&] {
    return full_.load(std::memory_order_acquire) == want_full || closed_.load(std::memory_order_acquire);
  };
  for (int i = 0; i < SPIN_ROUNDS; ++i) {
    if (settled()) return true;
    cpu_relax();
  }
  for (int i = 0; i < YIELD_ROUNDS; ++i) {
    if (settled()) return true;
    std::this_thread::yield();
  }
  return settled();
}

void ServiceEventQueue::push(ServiceEvent event) {
  std::scoped_lock turn(producer_turn_);
  spin_until(false);
  std::unique_lock lock(mutex_);
  while (slot_.has_value()) {
    ++producers_sleeping_;
    room_.wait(lock);
    --producers_sleeping_;
  }
  slot_.emplace(std::move(event));
  full_.store(true, std::memory_order_release);
  if (consumer_sleeping_) event_.notify_one();
}

void ServiceEventQueue::producer_done() {
  std::scoped_lock lock(mutex_);
  if (--producers_ == 0) {
    closed_.store(true, std::memory_order_release);
    event_.notify_all();
  }
}

std::optional<ServiceEvent> ServiceEventQueue::pop() {
  spin_until(true);
  std::unique_lock lock(mutex_);
  while (!slot_.has_value() && producers_ > 0) {
    consumer_sleeping_ = true;
    event_.wait(lock);
    consumer_sleeping_ = false;
  }
  if (!slot_.has_value()) return std::nullopt;
  std::optional<ServiceEvent> event = std::move(slot_);
  slot_.reset();
  full_.store(false, std::memory_order_release);
  if (producers_sleeping_ > 0) room_.notify_one();
  return event;
}

}  // namespace zelmo::service
