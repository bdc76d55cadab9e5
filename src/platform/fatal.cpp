#include "fatal.hpp"

#include "platform/console.hpp"

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <condition_variable>
#include <cstdio>
#include <functional>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <unistd.h>

namespace zelmo {
namespace {

// How long ending the process waits for the console streams. A stream on a pipe whose
// reader stopped reading blocks its writer for ever, and the writer holds the stream's lock
// meanwhile, so a flush could wait behind it for ever too: the process ends anyway.
constexpr auto CONSOLE_WAIT = std::chrono::seconds(2);

// Runs `work` on a helper thread and waits for it at most `bound`. A helper still busy then
// is left behind; it ends with the process.
void run_within(std::chrono::milliseconds bound, std::function<void()> work) {
  struct Shared {
    std::mutex mutex;
    std::condition_variable finished;
    bool done = false;
  };
  auto shared = std::make_shared<Shared>();
  try {
    std::thread([shared, work] {
      work();
      std::scoped_lock lock(shared->mutex);
      shared->done = true;
      shared->finished.notify_all();
    }).detach();
  } catch (const std::system_error&) {
    work();  // no thread to spare: write in place rather than lose the text
    return;
  }
  std::unique_lock lock(shared->mutex);
  shared->finished.wait_for(lock, bound, [&] { return shared->done; });
}

// How long the log may take to write what it still holds before the process ends.
constexpr std::chrono::milliseconds LOG_FINISH_BOUND{500};

std::atomic<LastWords> last_words_set{nullptr};

// Once per process, whichever way it ends first.
void say_last_words(std::optional<int> code) {
  if (LastWords last_words = last_words_set.exchange(nullptr, std::memory_order_acq_rel)) {
    // Bounded like the console: what it writes may meet a hung disk.
    run_within(CONSOLE_WAIT, [last_words, code] { last_words(code); });
  }
}

// A library that ends the process with exit() (the display's connection lost, say) skips
// exit_process: the log still gets its last lines.
void on_library_exit() {
  say_last_words(std::nullopt);
  platform::finish_console_copy(LOG_FINISH_BOUND);
}

}  // namespace

void set_last_words(LastWords last_words) noexcept {
  static const bool registered = std::atexit(on_library_exit) == 0;
  (void)registered;
  last_words_set.store(last_words, std::memory_order_release);
}

void fatal(std::string_view message) {
  run_within(CONSOLE_WAIT, [message] {
    platform::console_write(platform::ConsoleStream::Error, message);
    platform::console_write(platform::ConsoleStream::Error, "\n");
    platform::console_flush(platform::ConsoleStream::Error);
  });
  say_last_words(70);
  platform::finish_console_copy(LOG_FINISH_BOUND);
  _exit(70);
}

void exit_process(int code) {
  say_last_words(code);
  platform::finish_console_copy(LOG_FINISH_BOUND);
  run_within(CONSOLE_WAIT, [] {
    std::fflush(stdout);
    std::fflush(stderr);
  });
  _exit(code);
}

}  // namespace zelmo
