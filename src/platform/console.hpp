#pragma once
// The process's own standard output and standard error, written line by line. A failed
// write is ignored: without a console the text is simply lost.

#include <chrono>
#include <string_view>

namespace zelmo::platform {

enum class ConsoleStream { Output, Error };

// Writes `text`; buffered until console_flush or until the buffer fills. The attached
// console copy (the log file), if any, receives it too.
void console_write(ConsoleStream stream, std::string_view text);
// To the attached copy (the log) alone, not to the console: lines about the run itself, which
// the console's readers are not promised.
void console_copy_only(ConsoleStream stream, std::string_view text);
// The same for the process's last line: the copy takes it and nothing after it, so it stays
// the copy's last line whatever other threads still write.
void console_copy_only_last(ConsoleStream stream, std::string_view text);
// Hands what was written to the system.
void console_flush(ConsoleStream stream);
// A window program started from a command prompt has no standard streams of its own: its
// lines then go to the prompt's console. Streams it was given are kept. Nothing to do where
// every program has the streams it was started with.
void use_parent_console_if_none();

// Receives a copy of everything written to the console, from any thread. It must never
// block its caller for long: the service's relay and the main thread write here.
class ConsoleCopy {
 public:
  virtual ~ConsoleCopy() = default;
  virtual void copy(ConsoleStream stream, std::string_view text) noexcept = 0;
  // As copy, and every later copy is dropped.
  virtual void copy_last(ConsoleStream stream, std::string_view text) noexcept { copy(stream, text); }
  // Hands on what was copied so far, taking at most `bound`; later copies are dropped.
  virtual void finish(std::chrono::milliseconds bound) noexcept = 0;
  // Hands on what was copied so far, taking at most `bound`; later copies are taken as
  // before.
  virtual void flush(std::chrono::milliseconds bound) noexcept = 0;
};

// Keeps `copy` attached to the console for as long as it lives. The console is one per
// process, and so is its copy: attaching a second one replaces the first. Detach only
// when no other thread writes to the console any more.
class ConsoleCopyAttachment {
 public:
  explicit ConsoleCopyAttachment(ConsoleCopy& copy);
  ~ConsoleCopyAttachment();
  ConsoleCopyAttachment(const ConsoleCopyAttachment&) = delete;
  ConsoleCopyAttachment& operator=(const ConsoleCopyAttachment&) = delete;
};

// On the way out of the process: gives the attached copy at most `bound` to finish.
void finish_console_copy(std::chrono::milliseconds bound);
// Before this process becomes another program (which may fail, and this one go on): gives
// the attached copy at most `bound` to hand on what it holds, and leaves it attached.
void flush_console_copy(std::chrono::milliseconds bound);

}  // namespace zelmo::platform
