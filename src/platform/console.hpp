#pragma once
// The process's own standard output and standard error, written line by line. A failed
// write is ignored: without a console the text is simply lost.

#include <string_view>

namespace zelmo::platform {

enum class ConsoleStream { Output, Error };

// Writes `text`; buffered until console_flush or until the buffer fills.
void console_write(ConsoleStream stream, std::string_view text);
// Hands what was written to the system.
void console_flush(ConsoleStream stream);

}  // namespace zelmo::platform
