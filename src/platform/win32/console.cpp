#include "platform/console.hpp"

#include <atomic>
#include <cstdio>
#include <fcntl.h>
#include <io.h>

#include <windows.h>

namespace zelmo::platform {
namespace {

// Standard output and standard error are one per process, and so is the copy of what
// goes to them.
std::atomic<ConsoleCopy*> attached_copy{nullptr};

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
  // The copy first: a console stream on a pipe nobody reads blocks its writer, and the log
  // must still get the line.
  if (ConsoleCopy* copy = attached_copy.load(std::memory_order_acquire)) copy->copy(stream, text);
  std::fwrite(text.data(), 1, text.size(), binary_stream(stream));
}

void console_copy_only(ConsoleStream stream, std::string_view text) {
  if (ConsoleCopy* copy = attached_copy.load(std::memory_order_acquire)) copy->copy(stream, text);
}

void console_copy_only_last(ConsoleStream stream, std::string_view text) {
  if (ConsoleCopy* copy = attached_copy.load(std::memory_order_acquire)) copy->copy_last(stream, text);
}

void console_flush(ConsoleStream stream) { std::fflush(binary_stream(stream)); }

void use_parent_console_if_none() {
  const auto missing = [](DWORD which) {
    const HANDLE handle = ::GetStdHandle(which);
    return handle == nullptr || handle == INVALID_HANDLE_VALUE;
  };
  const bool no_output = missing(STD_OUTPUT_HANDLE);
  const bool no_error = missing(STD_ERROR_HANDLE);
  if (!no_output && !no_error) return;
  if (!::AttachConsole(ATTACH_PARENT_PROCESS)) return;
  std::FILE* reopened = nullptr;
  if (no_output) (void)::freopen_s(&reopened, "CONOUT$", "w", stdout);
  if (no_error) (void)::freopen_s(&reopened, "CONOUT$", "w", stderr);
}

ConsoleCopyAttachment::ConsoleCopyAttachment(ConsoleCopy& copy) { attached_copy.store(&copy, std::memory_order_release); }

ConsoleCopyAttachment::~ConsoleCopyAttachment() { attached_copy.store(nullptr, std::memory_order_release); }

void finish_console_copy(std::chrono::milliseconds bound) {
  if (ConsoleCopy* copy = attached_copy.load(std::memory_order_acquire)) copy->finish(bound);
}

void flush_console_copy(std::chrono::milliseconds bound) {
  if (ConsoleCopy* copy = attached_copy.load(std::memory_order_acquire)) copy->flush(bound);
}

}  // namespace zelmo::platform
