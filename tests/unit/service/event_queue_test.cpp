#include "service/event_queue.hpp"

#include <gtest/gtest.h>

#include <thread>

namespace zelmo::service {
namespace {

TEST(ServiceEventQueue, DeliversEveryEventOfEveryProducerInItsOrderThenCloses) {
  constexpr int PER_PRODUCER = 20000;
  ServiceEventQueue queue(3);
  std::vector<std::jthread> producers;
  for (int p = 0; p < 3; ++p) {
    producers.emplace_back([&queue, p] {
      for (int i = 0; i < PER_PRODUCER; ++i) queue.push(ServiceEvent::failure(std::to_string(p) + ":" + std::to_string(i)));
      queue.producer_done();
    });
  }
  std::array<int, 3> next{};
  int total = 0;
  while (auto event = queue.pop()) {
    const auto colon = event->data.find(':');
    const int p = std::stoi(event->data.substr(0, colon));
    EXPECT_EQ(std::stoi(event->data.substr(colon + 1)), next[static_cast<std::size_t>(p)]++);
    ++total;
  }
  EXPECT_EQ(total, 3 * PER_PRODUCER);
  EXPECT_FALSE(queue.pop().has_value());
}

}  // namespace
}  // namespace zelmo::service
