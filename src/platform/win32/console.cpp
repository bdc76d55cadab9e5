#include "platform/console.hpp"

#include <cstdio>
#include <fcntl.h>
#include <io.h>

namespace zelmo::platform {
namespace {

// The C runtime's text mode would turn every "\n" into "\r\n": what is written must reach
// the stream unchanged (the service's lines keep their own endings).
std::FILE* binary_stream(ConsoleStream stream) {
  static const bool binary = [] {
    ::_setmode(::_fileno(stdout), _O_BINARY);
    ::_setmode(::_fileno(stderr), _O_BINARY);
    return true;
  }();
  (void)binary;
  return stream == ConsoleStream::Output ? stdout : stderr;
}

}  // namespace

void console_write(ConsoleStream stream, std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), binary_stream(stream));
}

void console_flush(ConsoleStream stream) { std::fflush(binary_stream(stream)); }

// A write to a pipe nobody reads fails with an error on Windows; there is no signal.
void ignore_broken_pipe_in_this_thread() {}

}  // namespace zelmo::platform
