#include "service/service_watch.hpp"

#include "platform/fatal.hpp"
#include "service/line_splitter.hpp"

#include <array>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <system_error>

namespace zelmo::service {

namespace {

// Counts the readers still running. Not std::latch: without a futex (the Windows build)
// libstdc++ 12's latch can miss the last count-down and leave its waiter asleep for ever,
// and with it the service's termination.
class RunningCount {
 public:
  explicit RunningCount(int count) : count_(count) {}

  void count_down() {
    {
      std::scoped_lock lock(mutex_);
      --count_;
    }
    reached_zero_.notify_all();
  }

  void wait() {
    std::unique_lock lock(mutex_);
    reached_zero_.wait(lock, [this] { return count_ == 0; });
  }

  // Whether the count reached zero within `bound`.
  bool wait_for(std::chrono::milliseconds bound) {
    std::unique_lock lock(mutex_);
    return reached_zero_.wait_for(lock, bound, [this] { return count_ == 0; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable reached_zero_;
  int count_;
};

}  // namespace

struct ServiceWatch::Channel {
  explicit Channel(platform::ReadCancel cancel) : stop_reading(std::move(cancel)) {}
  static constexpr int READERS = 2;
  ServiceEventQueue queue{READERS + 1};
  // Ends the readers when what holds the pipes open outlives the service.
  platform::ReadCancel stop_reading;
  // The shared guard: each reader holds it from its start until it ends (counted down
  // then); the waiter takes it exclusively by waiting for the count to reach zero, so
  // everything the service wrote is delivered before the termination.
  RunningCount readers_running{READERS};
};

namespace {

constexpr std::size_t READ_BUFFER_BYTES = 8192;
// How long the pipes are still read after the service has ended, for what the processes it
// started write on their way out; after that they are ended and reading stops.
constexpr std::chrono::milliseconds READING_AFTER_END{2000};
// How long the readers get to take in what those processes wrote before they were ended.
constexpr std::chrono::milliseconds READING_AFTER_KILL{200};

void read_stream(ServiceWatch::Channel& channel, UniqueFd pipe, ServiceEvent::Kind kind) {
  auto& queue = channel.queue;
  const LineSplitter::Sink send = [&](std::string line) { queue.push(ServiceEvent{kind, std::move(line), {}}); };
  LineSplitter splitter;
  std::array<char, READ_BUFFER_BYTES> buffer;
  for (;;) {
    auto got = platform::read_some(pipe.get(), buffer, channel.stop_reading);
    if (!got) {
      splitter.finish(send);
      queue.push(ServiceEvent::failure(got.error().message));
      break;
    }
    if (!*got || **got == 0) {  // stopped, or the end of the stream
      splitter.finish(send);
      break;
    }
    splitter.feed(std::string_view(buffer.data(), **got), send);
  }
  pipe.reset();
  channel.readers_running.count_down();
  queue.producer_done();
}

void wait_for_end(ServiceWatch::Channel& channel, platform::ChildProcess& child) {
  auto code = child.wait([&] {
    // Runs before the service is reaped, so its process group is still its own to end.
    if (channel.readers_running.wait_for(READING_AFTER_END)) return;
    child.kill();
    if (channel.readers_running.wait_for(READING_AFTER_KILL)) return;
    // Held by a process that left the service's group: reading stops regardless.
    channel.stop_reading.cancel();
  });
  channel.readers_running.wait();
  channel.queue.push(code ? ServiceEvent::terminated(*code) : ServiceEvent::failure(code.error().message));
  channel.queue.producer_done();
}

template <typename Body>
std::jthread start_thread(Body&& body) {
  try {
    return std::jthread(std::forward<Body>(body));
  } catch (const std::system_error& error) {
    fatal(std::string("unable to start a thread: ") + error.what());
  }
}

}  // namespace

void ServiceWatch::start_producers(std::shared_ptr<platform::ChildProcess> child, UniqueFd stdout_pipe,
                                   UniqueFd stderr_pipe) {
  auto stop_reading = platform::ReadCancel::make();
  if (!stop_reading) fatal("unable to watch the service: " + stop_reading.error().message);
  channel_ = std::make_shared<Channel>(std::move(*stop_reading));
  threads_.push_back(start_thread([channel = channel_, pipe = std::move(stdout_pipe)]() mutable {
    read_stream(*channel, std::move(pipe), ServiceEvent::Kind::OutputLine);
  }));
  threads_.push_back(start_thread([channel = channel_, pipe = std::move(stderr_pipe)]() mutable {
    read_stream(*channel, std::move(pipe), ServiceEvent::Kind::ErrorOutputLine);
  }));
  threads_.push_back(start_thread([channel = channel_, child = std::move(child)] {
    wait_for_end(*channel, *child);
  }));
}

void ServiceWatch::start_relay(std::shared_ptr<RecentOutput> recent_output, std::shared_ptr<ServiceExited> service_exited,
                               RelayOutput output, std::function<void()> on_end) {
  threads_.push_back(start_thread(
      [channel = channel_, recent_output = std::move(recent_output), service_exited = std::move(service_exited),
       output = std::move(output), on_end = std::move(on_end)] {
        relay_service_events(channel->queue, *recent_output, *service_exited, output);
        if (on_end) on_end();
      }));
}

}  // namespace zelmo::service
