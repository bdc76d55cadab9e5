#include "platform/console.hpp"

#include <atomic>
#include <cstdio>

namespace zelmo::platform {
namespace {

// Standard output and standard error are one per process, and so is the copy of what
// goes to them.
std::atomic<ConsoleCopy*> attached_copy{nullptr};

}  // namespace

void console_write(ConsoleStream stream, std::string_view text) {
  // The copy first: a console stream on a pipe nobody reads blocks its writer, and the log
  // must still get the line.
  if (ConsoleCopy* copy = attached_copy.load(std::memory_order_acquire)) copy->copy(stream, text);
  std::FILE* file = stream == ConsoleStream::Output ? stdout : stderr;
  std::fwrite(text.data(), 1, text.size(), file);
}

void console_copy_only(ConsoleStream stream, std::string_view text) {
  if (ConsoleCopy* copy = attached_copy.load(std::memory_order_acquire)) copy->copy(stream, text);
}

void console_copy_only_last(ConsoleStream stream, std::string_view text) {
  if (ConsoleCopy* copy = attached_copy.load(std::memory_order_acquire)) copy->copy_last(stream, text);
}

void console_flush(ConsoleStream stream) { std::fflush(stream == ConsoleStream::Output ? stdout : stderr); }

void use_parent_console_if_none() {}

ConsoleCopyAttachment::ConsoleCopyAttachment(ConsoleCopy& copy) { attached_copy.store(&copy, std::memory_order_release); }

ConsoleCopyAttachment::~ConsoleCopyAttachment() { attached_copy.store(nullptr, std::memory_order_release); }

void finish_console_copy(std::chrono::milliseconds bound) {
  if (ConsoleCopy* copy = attached_copy.load(std::memory_order_acquire)) copy->finish(bound);
}

void flush_console_copy(std::chrono::milliseconds bound) {
  if (ConsoleCopy* copy = attached_copy.load(std::memory_order_acquire)) copy->flush(bound);
}

}  // namespace zelmo::platform
