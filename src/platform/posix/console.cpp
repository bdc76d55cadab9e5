#include "platform/console.hpp"

#include <cstdio>

namespace zelmo::platform {

void console_write(ConsoleStream stream, std::string_view text) {
  std::FILE* file = stream == ConsoleStream::Output ? stdout : stderr;
  std::fwrite(text.data(), 1, text.size(), file);
}

void console_flush(ConsoleStream stream) { std::fflush(stream == ConsoleStream::Output ? stdout : stderr); }

}  // namespace zelmo::platform
