#include "log/log_writer.hpp"

#include "platform/fatal.hpp"

#include <system_error>

namespace zelmo::log {
namespace {

using namespace std::chrono;

// How long the writer lets lines gather before it writes them, unless the queue fills
// faster or the process is on its way out.
constexpr milliseconds GATHER_TIME{100};

}  // namespace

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

void LogWriter::copy(platform::ConsoleStream, std::string_view text) noexcept { copy_text(text, false); }

void LogWriter::copy_last(platform::ConsoleStream, std::string_view text) noexcept { copy_text(text, true); }

void LogWriter::copy_text(std::string_view text, bool last) noexcept {
  const auto now = system_clock::now();
  bool wake = false;
  try {
    // All the lines of one text are queued under one lock: the relay hands over a burst
    // of the service's lines at once.
    std::scoped_lock lock(mutex_);
    if (finishing_) return;
    // Every line of one text carries the same stamp: it is made once.
    line_stamp_.clear();
    stamper_.append(line_stamp_, now);
    line_stamp_ += ' ';
    // A line ends at LF, CRLF or a bare CR (a progress line): the relay hands several
    // lines over as one text, so a CR-ended line must not run into the next one.
    while (!text.empty()) {
      const std::size_t end = text.find_first_of("\r\n");
      const std::string_view line = text.substr(0, end);
      std::size_t ending = 0;
      if (end != std::string_view::npos) ending = text.compare(end, 2, "\r\n") == 0 ? 2 : 1;
      text.remove_prefix(end == std::string_view::npos ? text.size() : end + ending);
      if (!line.empty()) queue_line(line);
    }
    if (last) {
      // Under the same lock as the lines: nothing another thread copies can come after them.
      finishing_ = true;
      wake = true;
    }
    // The writer is woken by the first line after it went idle, and again only when the
    // queue passes a quarter of its room: a wake-up per line would cost more than the line.
    if (queued_.empty() && dropped_ == 0) {
      // Nothing for the writer but, perhaps, to end.
    } else if (std::exchange(writer_idle_, false)) {
      wake = true;
    } else if (!writer_urged_ && (dropping_ || queued_.size() >= limits_.queue_bytes / 4)) {
      writer_urged_ = true;
      wake = true;
    }
  } catch (...) {
    // Out of memory: the line is lost, as a failed console write would be.
  }
  if (wake) wake_writer_.notify_one();
}

void LogWriter::queue_line(std::string_view line) {
  static constexpr std::string_view CUT_MARK = " [...]";
  const bool cut = line.size() > limits_.line_bytes;
  if (cut) line = line.substr(0, limits_.line_bytes);
  const std::size_t entry_bytes = line_stamp_.size() + line.size() + (cut ? CUT_MARK.size() : 0) + 1;
  if (dropping_ || queued_.size() + entry_bytes > limits_.queue_bytes) {
    // Once full, everything is dropped until the writer has taken the queue, so the count
    // it writes stands exactly where the lines were lost.
    dropping_ = true;
    ++dropped_;
    return;
  }
  queued_ += line_stamp_;
  queued_ += line;
  if (cut) queued_ += CUT_MARK;
  queued_ += '\n';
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
      ++batches_taken_;
      dropped = std::exchange(dropped_, 0);
      dropping_ = false;
    }
    file_.append(batch);
    batch.clear();
    if (dropped > 0) file_.count_dropped(dropped);
    {
      std::scoped_lock lock(mutex_);
      ++batches_written_;
    }
    batch_written_.notify_all();
  }
  {
    std::scoped_lock lock(mutex_);
    ended_ = true;
  }
  writer_ended_.notify_all();
  batch_written_.notify_all();
}

void LogWriter::flush(std::chrono::milliseconds bound) noexcept {
  std::unique_lock lock(mutex_);
  if (ended_) return;
  // What is queued now goes in the next batch; one already taken is being written.
  const bool waiting = !queued_.empty() || dropped_ > 0;
  const std::uint64_t wanted = batches_taken_ + (waiting ? 1 : 0);
  if (waiting) writer_urged_ = true;
  wake_writer_.notify_one();
  batch_written_.wait_for(lock, bound, [&] { return batches_written_ >= wanted || ended_; });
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
