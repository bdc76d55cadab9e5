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

// A brief spin covers the other side's work on one line (a lossy decode and a buffered
// write) when both threads have a core. Then yielding: when the machine is busy the other
// side is often runnable but not running, and a yield hands it the processor without the
// sleep and wake-up system calls that each line would otherwise cost. Only then sleep, so a
// quiet service costs no measurable CPU.
constexpr int SPIN_ROUNDS = 100;
constexpr int YIELD_ROUNDS = 50;

}  // namespace

bool ServiceEventQueue::has_event_soon() const {
  for (int i = 0; i < SPIN_ROUNDS; ++i) {
    if (has_event() || closed_.load()) return has_event();
    cpu_relax();
  }
  return has_event();
}

ServiceEventQueue::ServiceEventQueue(int producers) : producers_(producers) {
  if (producers <= 0) closed_.store(true);
}

template <typename Ready>
void ServiceEventQueue::await(Ready ready, std::atomic<bool>& sleeping, std::condition_variable& wake) {
  for (int i = 0; i < SPIN_ROUNDS; ++i) {
    if (ready()) return;
    cpu_relax();
  }
  for (int i = 0; i < YIELD_ROUNDS; ++i) {
    if (ready()) return;
    std::this_thread::yield();
  }
  std::unique_lock lock(sleep_mutex_);
  // Announce first, then look (both sequentially consistent): the other side either sees
  // the announcement after its change, or we see its change here.
  sleeping.store(true);
  while (!ready()) wake.wait(lock);
  sleeping.store(false);
}

void ServiceEventQueue::wake_if_sleeping(std::atomic<bool>& sleeping, std::condition_variable& wake) {
  if (!sleeping.load()) return;
  // Passing through the lock orders us after a sleeper's last look: it has either not
  // looked yet (and will see the change) or is already waiting (and gets the notify).
  // Notifying after the lock is released spares the woken side from blocking on it.
  { std::scoped_lock lock(sleep_mutex_); }
  wake.notify_all();
}

void ServiceEventQueue::push(ServiceEvent event) {
  std::scoped_lock turn(producer_turn_);
  const std::uint64_t position = stored_.load(std::memory_order_relaxed);
  await([&] { return position - taken_.load() < CAPACITY; }, producer_sleeping_, room_);
  slots_[position % CAPACITY] = std::move(event);
  stored_.store(position + 1);
  wake_if_sleeping(consumer_sleeping_, event_);
}

void ServiceEventQueue::producer_done() {
  if (producers_.fetch_sub(1) == 1) {
    closed_.store(true);
    wake_if_sleeping(consumer_sleeping_, event_);
  }
}

std::optional<ServiceEvent> ServiceEventQueue::pop() {
  const std::uint64_t position = taken_.load(std::memory_order_relaxed);
  await([&] { return stored_.load() != position || closed_.load(); }, consumer_sleeping_, event_);
  // Closed, and the last event was taken before. The producers' last events were stored
  // before the queue closed, so seeing it closed means seeing them too.
  if (stored_.load() == position) return std::nullopt;
  std::optional<ServiceEvent> event(std::move(slots_[position % CAPACITY]));
  slots_[position % CAPACITY] = ServiceEvent{};  // nothing of the taken line lingers in the ring
  taken_.store(position + 1);
  wake_if_sleeping(producer_sleeping_, room_);
  return event;
}

}  // namespace zelmo::service
