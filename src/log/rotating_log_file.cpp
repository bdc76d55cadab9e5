#include "log/rotating_log_file.hpp"

#include <algorithm>
#include <chrono>

namespace zelmo::log {
namespace {

std::uint64_t lines_in(std::string_view text) { return static_cast<std::uint64_t>(std::count(text.begin(), text.end(), '\n')); }

}  // namespace

RotatingLogFile::RotatingLogFile(platform::LogFolder folder, std::string name, LogLimits limits)
    : folder_(std::move(folder)), name_(std::move(name)), limits_(limits) {
  limits_.files = std::max(limits_.files, 1);
  limits_.file_bytes = std::max<std::uint64_t>(limits_.file_bytes, 1);
  // Older generations left bigger than a file may be (other limits, another program) would
  // break the cap: they go.
  for (int index = 1; index < limits_.files; ++index) {
    const auto size = folder_.size_of(generation(index));
    if (!size || *size > limits_.file_bytes) (void)folder_.remove(generation(index));
  }
  open_current();
}

std::string RotatingLogFile::generation(int index) const {
  return index == 0 ? name_ : name_ + "." + std::to_string(index);
}

void RotatingLogFile::open_current() {
  auto file = folder_.open_for_append(name_);
  if (!file) return stop();
  auto size = platform::open_file_size(file->get());
  if (!size) return stop();
  file_ = std::move(*file);
  size_ = *size;
  // Rotated as it is, it would be an older generation over its size.
  if (size_ > limits_.file_bytes) {
    if (!platform::empty_open_file(file_.get())) return stop();
    size_ = 0;
  }
}

void RotatingLogFile::stop() {
  stopped_ = true;
  file_.reset();
}

bool RotatingLogFile::rotate() {
  if (limits_.files < 2) return false;
  // Oldest first, each rename replacing the generation it moves onto: a failure leaves
  // every generation not yet moved where it was, none of them removed beforehand.
  for (int index = limits_.files - 2; index >= 0; --index) {
    if (!folder_.rename(generation(index), generation(index + 1))) return false;
  }
  auto file = folder_.open_for_append(name_);
  if (!file) return false;
  file_ = std::move(*file);
  size_ = 0;
  ends_mid_line_ = false;
  return true;
}

void RotatingLogFile::make_room() {
  if (rotate()) return;
  // Every generation is within its size whatever step failed, so emptying the file still
  // being written keeps the cap; its lines are counted first, for the note that follows.
  // A file that can't even be emptied is not written again.
  const auto lost = folder_.count_lines(name_);
  if (!platform::empty_open_file(file_.get())) return stop();
  unreported_lines_ += lost.value_or(0);
  size_ = 0;
  ends_mid_line_ = false;
}

void RotatingLogFile::count_unwritten(std::string_view attempted) {
  // What part of it reached the file is unknown: measure again, and stop when even that
  // fails.
  const std::uint64_t before = size_;
  auto size = platform::open_file_size(file_.get());
  if (!size) {
    unreported_lines_ += lines_in(attempted);
    return stop();
  }
  size_ = *size;
  const auto written = static_cast<std::size_t>(std::min<std::uint64_t>(size_ - std::min(size_, before), attempted.size()));
  const std::string_view reached = attempted.substr(0, written);
  unreported_lines_ += lines_in(attempted) - lines_in(reached);
  // A line cut short counts as lost; whatever comes next starts on a line of its own.
  if (!reached.empty()) ends_mid_line_ = reached.back() != '\n';
}

bool RotatingLogFile::write_note() {
  while (unreported_lines_ > 0 && !stopped_) {
    std::string note = ends_mid_line_ ? "\n" : "";
    stamper_.append(note, std::chrono::system_clock::now());
    note += " [log] " + std::to_string(unreported_lines_) + " lines dropped\n";
    if (size_ > 0 && size_ + note.size() > limits_.file_bytes) {
      make_room();  // may lose more lines: the note is made again with them
      continue;
    }
    if (!platform::append_to_file(file_.get(), note)) {
      // The lines the note was to count stay counted; the note itself is no line of the log.
      const std::uint64_t counted = unreported_lines_;
      count_unwritten(note);
      unreported_lines_ = counted;
      return false;
    }
    size_ += note.size();
    unreported_lines_ = 0;
    ends_mid_line_ = false;
  }
  return !stopped_;
}

void RotatingLogFile::count_dropped(std::uint64_t lines) {
  unreported_lines_ += lines;
  (void)write_note();
}

void RotatingLogFile::append(std::string_view lines) {
  while (!lines.empty() && !stopped_) {
    // The count of what was lost goes right before the next lines that get through.
    if (!write_note()) {
      unreported_lines_ += lines_in(lines);
      return;
    }
    std::uint64_t room = limits_.file_bytes - size_;
    // The longest run of whole lines that fits in what is left of the file.
    std::size_t take = 0;
    if (room > 0) {
      const std::string_view fitting = lines.substr(0, std::min<std::uint64_t>(room, lines.size()));
      const std::size_t last_end = fitting.rfind('\n');
      take = fitting.size() == lines.size() ? fitting.size() : (last_end == std::string_view::npos ? 0 : last_end + 1);
    }
    if (take == 0) {
      if (size_ > 0) {
        make_room();
        continue;
      }
      // One line longer than a whole file: its start, ended as a line.
      const std::string cut = std::string(lines.substr(0, static_cast<std::size_t>(limits_.file_bytes) - 1)) + "\n";
      const std::size_t end = lines.find('\n');
      lines.remove_prefix(end == std::string_view::npos ? lines.size() : end + 1);
      if (!platform::append_to_file(file_.get(), cut)) {
        count_unwritten(cut);
        unreported_lines_ += lines_in(lines);
        return;
      }
      size_ += cut.size();
      continue;
    }
    if (!platform::append_to_file(file_.get(), lines.substr(0, take))) {
      count_unwritten(lines.substr(0, take));
      unreported_lines_ += lines_in(lines.substr(take));
      if (size_ >= limits_.file_bytes && !stopped_) make_room();
      return;
    }
    size_ += take;
    lines.remove_prefix(take);
  }
}

}  // namespace zelmo::log
