#include "platform/console.hpp"

#include <csignal>
#include <cstdio>
#include <pthread.h>

namespace zelmo::platform {

void console_write(ConsoleStream stream, std::string_view text) {
  std::FILE* file = stream == ConsoleStream::Output ? stdout : stderr;
  std::fwrite(text.data(), 1, text.size(), file);
}

void console_flush(ConsoleStream stream) { std::fflush(stream == ConsoleStream::Output ? stdout : stderr); }

void ignore_broken_pipe_in_this_thread() {
  // SIGPIPE from a write goes to the writing thread, so blocking it here is enough; it
  // stays pending harmlessly and the write reports EPIPE.
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

}  // namespace zelmo::platform
