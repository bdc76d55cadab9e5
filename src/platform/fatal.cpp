#include "fatal.hpp"

#include "platform/console.hpp"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <unistd.h>

namespace zelmo {
namespace {

// How long the log may take to write what it still holds before the process ends.
constexpr std::chrono::milliseconds LOG_FINISH_BOUND{500};

}  // namespace

void fatal(std::string_view message) {
  platform::console_write(platform::ConsoleStream::Error, message);
  platform::console_write(platform::ConsoleStream::Error, "\n");
  platform::console_flush(platform::ConsoleStream::Error);
  platform::finish_console_copy(LOG_FINISH_BOUND);
  _exit(70);
}

void exit_process(int code) {
  platform::finish_console_copy(LOG_FINISH_BOUND);
  std::fflush(stdout);
  std::fflush(stderr);
  _exit(code);
}

}  // namespace zelmo
