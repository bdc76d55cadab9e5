#include "log/rotating_log_file.hpp"

#include <algorithm>

namespace zelmo::log {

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
  if (!folder_.remove(generation(limits_.files - 1))) return false;
  for (int index = limits_.files - 2; index >= 0; --index) {
    if (!folder_.rename(generation(index), generation(index + 1))) return false;
  }
  auto file = folder_.open_for_append(name_);
  if (!file) return false;
  file_ = std::move(*file);
  size_ = 0;
  return true;
}

void RotatingLogFile::make_room() {
  if (rotate()) return;
  // Every generation is within its size whatever step failed, so emptying the file still
  // being written keeps the cap. A file that can't even be emptied is not written again.
  if (!platform::empty_open_file(file_.get())) return stop();
  size_ = 0;
}

void RotatingLogFile::append(std::string_view lines) {
  while (!lines.empty() && !stopped_) {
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
      if (!platform::append_to_file(file_.get(), cut)) return stop();
      size_ += cut.size();
      continue;
    }
    if (!platform::append_to_file(file_.get(), lines.substr(0, take))) {
      // What part of it reached the file is unknown: measure again, and stop when even
      // that fails.
      auto size = platform::open_file_size(file_.get());
      if (!size) return stop();
      size_ = *size;
      if (size_ >= limits_.file_bytes) make_room();
      return;
    }
    size_ += take;
    lines.remove_prefix(take);
  }
}

}  // namespace zelmo::log
