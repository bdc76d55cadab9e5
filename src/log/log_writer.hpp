#pragma once
// The log file's writer: every console line, stamped with the time it was written, goes
// into a bounded queue that one thread of its own empties into the rotating files. Nobody
// who writes ever waits for the disk: when the queue is full, lines are dropped and
// counted, and the count is written in their place ("[log] N lines dropped"), as are lines
// the file itself could not take.

#include "log/log_time.hpp"
#include "log/rotating_log_file.hpp"
#include "platform/console.hpp"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace zelmo::log {

struct QueueLimits {
  std::size_t queue_bytes = 4 * 1024 * 1024;  // lines waiting for the writer
  std::size_t line_bytes = 64 * 1024;         // longer lines are cut
};

class LogWriter final : public platform::ConsoleCopy {
 public:
  LogWriter(RotatingLogFile file, QueueLimits limits = {});
  // Writes what is queued, then ends and joins the thread.
  ~LogWriter() override;
  LogWriter(const LogWriter&) = delete;
  LogWriter& operator=(const LogWriter&) = delete;

  // Any thread: queues each line of `text` with a time stamp. A text not ending in a line
  // feed still makes a line of its own; a carriage return at a line's end is dropped, and
  // so are empty lines.
  void copy(platform::ConsoleStream stream, std::string_view text) noexcept override;
  // Any thread: as copy, then finishing as finish does, so `text` is the file's last line.
  void copy_last(platform::ConsoleStream stream, std::string_view text) noexcept override;
  // Any thread: lets the writer empty the queue, waiting at most `bound` for it to end.
  void finish(std::chrono::milliseconds bound) noexcept override;
  // Any thread: waits at most `bound` for what is queued now to be written; lines go on
  // being copied.
  void flush(std::chrono::milliseconds bound) noexcept override;

 private:
  void copy_text(std::string_view text, bool last) noexcept;
  // Called with mutex_ held, after line_stamp_ was made for the text the line is part of.
  void queue_line(std::string_view line);
  void run();

  RotatingLogFile file_;
  QueueLimits limits_;

  std::mutex mutex_;
  std::condition_variable wake_writer_;
  std::condition_variable writer_ended_;
  std::string queued_;
  std::uint64_t dropped_ = 0;
  bool dropping_ = false;
  bool writer_idle_ = false;   // waiting for a first line
  bool writer_urged_ = false;  // woken early: the queue is filling
  bool finishing_ = false;
  bool ended_ = false;
  LogStamper stamper_;
  std::string line_stamp_;  // "<time stamp> " of the text being queued
  std::condition_variable batch_written_;
  std::uint64_t batches_taken_ = 0;
  std::uint64_t batches_written_ = 0;

  std::mutex finish_mutex_;
  std::thread thread_;
};

}  // namespace zelmo::log
