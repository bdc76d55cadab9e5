#include "log/log_writer.hpp"

#include "platform/fatal.hpp"

#include <cstdio>
#include <system_error>

namespace zelmo::log {
namespace {

using namespace std::chrono;

// How long the writer lets lines gather before it writes them, unless the queue fills
// faster or the process is on its way out.
constexpr milliseconds GATHER_TIME{100};

// "2026-12-16T06:51:19." for the second holding `time`.
std::string second_stamp(system_clock::time_point time) {
  const auto day = floor<days>(time);
  const year_month_day date{day};
  const hh_mm_ss clock{floor<seconds>(time - day)};
  char text[32];
  std::snprintf(text, sizeof text, "%04d-%02u-%02uT%02d:%02d:%02d.", static_cast<int>(date.year()),
                static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                static_cast<int>(clock.hours().count()), static_cast<int>(clock.minutes().count()),
                static_cast<int>(clock.seconds().count()));
  return text;
}

void append_milliseconds(std::string& out, system_clock::time_point time) {
  const auto ms = static_cast<unsigned>((duration_cast<milliseconds>(time.time_since_epoch()).count() % 1000 + 1000) % 1000);
  const char digits[4] = {static_cast<char>('0' + ms / 100), static_cast<char>('0' + ms / 10 % 10),
                          static_cast<char>('0' + ms % 10), 'Z'};
  out.append(digits, 4);
}

}  // namespace

std::string format_log_time(system_clock::time_point time) {
  std::string text = second_stamp(time);
  append_milliseconds(text, time);
  return text;
}

LogWriter::LogWriter(RotatingLogFile file, QueueLimits limits) : file_(std::move(file)), limits_(limits) {
  try {
    thread_ = std::thread([this] { run(); });
  } catch (const std::system_error& error) {
    fatal(std::string("unable to start a thread: ") + error.what());
  }
}

LogWriter::~LogWriter() {
  {
    std::scoped_lock lock(mutex_);
    finishing_ = true;
  }
  wake_writer_.notify_one();
  std::scoped_lock lock(finish_mutex_);
  if (thread_.joinable()) thread_.join();
}

void LogWriter::copy(platform::ConsoleStream, std::string_view text) noexcept {
  const auto now = system_clock::now();
  try {
    while (!text.empty()) {
      const std::size_t end = text.find('\n');
      std::string_view line = text.substr(0, end);
      text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
      if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
      if (!line.empty()) queue_line(line, now);
    }
  } catch (...) {
    // Out of memory: the line is lost, as a failed console write would be.
  }
}

void LogWriter::queue_line(std::string_view line, system_clock::time_point now) {
  static constexpr std::string_view CUT_MARK = " [...]";
  const bool cut = line.size() > limits_.line_bytes;
  if (cut) line = line.substr(0, limits_.line_bytes);
  const std::size_t entry_bytes = 25 + line.size() + (cut ? CUT_MARK.size() : 0) + 1;
  bool wake = false;
  {
    std::scoped_lock lock(mutex_);
    if (finishing_) return;
    if (dropping_ || queued_.size() + entry_bytes > limits_.queue_bytes) {
      // Once full, everything is dropped until the writer has taken the queue, so the
      // count it writes stands exactly where the lines were lost.
      dropping_ = true;
      ++dropped_;
    } else {
      const auto second = duration_cast<seconds>(now.time_since_epoch()).count();
      if (second != stamped_second_) {
        stamp_ = second_stamp(now);
        stamped_second_ = second;
      }
      queued_ += stamp_;
      append_milliseconds(queued_, now);
      queued_ += ' ';
      queued_ += line;
      if (cut) queued_ += CUT_MARK;
      queued_ += '\n';
    }
    // The writer is woken by the first line after it went idle, and again only when the
    // queue passes a quarter of its room: a wake-up per line would cost more than the line.
    if (std::exchange(writer_idle_, false)) {
      wake = true;
    } else if (!writer_urged_ && (dropping_ || queued_.size() >= limits_.queue_bytes / 4)) {
      writer_urged_ = true;
      wake = true;
    }
  }
  if (wake) wake_writer_.notify_one();
}

void LogWriter::run() {
  std::string batch;
  for (;;) {
    std::uint64_t dropped = 0;
    {
      std::unique_lock lock(mutex_);
      while (queued_.empty() && dropped_ == 0 && !finishing_) {
        writer_idle_ = true;
        wake_writer_.wait(lock);
      }
      writer_idle_ = false;
      // Lines come in bursts: gathering them for a moment makes one write of many.
      wake_writer_.wait_for(lock, GATHER_TIME, [this] { return finishing_ || writer_urged_; });
      writer_urged_ = false;
      if (queued_.empty() && dropped_ == 0) break;
      // The two buffers trade places, so neither is allocated again once grown.
      batch.swap(queued_);
      dropped = std::exchange(dropped_, 0);
      dropping_ = false;
    }
    file_.append(batch);
    batch.clear();
    if (dropped > 0) {
      file_.append(format_log_time(system_clock::now()) + " [log] " + std::to_string(dropped) + " lines dropped\n");
    }
  }
  {
    std::scoped_lock lock(mutex_);
    ended_ = true;
  }
  writer_ended_.notify_all();
}

void LogWriter::finish(std::chrono::milliseconds bound) noexcept {
  std::scoped_lock finish_lock(finish_mutex_);
  std::unique_lock lock(mutex_);
  finishing_ = true;
  wake_writer_.notify_one();
  // A writer stuck on a hung disk is left behind: the process ends without it.
  if (!writer_ended_.wait_for(lock, bound, [this] { return ended_; })) return;
  lock.unlock();
  if (thread_.joinable()) thread_.join();
}

}  // namespace zelmo::log
