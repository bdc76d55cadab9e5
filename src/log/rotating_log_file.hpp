#pragma once
// The log's files on disk: "<name>" and its older generations "<name>.1" … "<name>.N-1",
// each at most `file_bytes`, so the log never takes more than files × file_bytes. When a
// rotation can't be done (a read-only folder, a failed rename) the current file is
// emptied instead; when even that fails, writing stops. Lines lost on the way (an emptied
// file, a failed write, a full disk) are counted, and the count is written as
// "[log] N lines dropped" before the next line that reaches the file.

#include "log/log_time.hpp"
#include "platform/log_folder.hpp"

#include <cstdint>
#include <string>
#include <string_view>

namespace zelmo::log {

struct LogLimits {
  std::uint64_t file_bytes = 4 * 1024 * 1024;
  int files = 4;
};

class RotatingLogFile {
 public:
  RotatingLogFile(platform::LogFolder folder, std::string name, LogLimits limits);

  // Appends whole lines ("...\n"). A line longer than a file is cut to fit.
  void append(std::string_view lines);
  // `lines` were lost before they reached this file: the count goes into the next note.
  void count_dropped(std::uint64_t lines);
  // False once writing has stopped for good.
  bool writing() const { return !stopped_; }
  const platform::LogFolder& folder() const { return folder_; }
  const LogLimits& limits() const { return limits_; }

 private:
  std::string generation(int index) const;
  void open_current();
  void make_room();
  bool rotate();
  void stop();
  // Writes the note of the lines lost so far, if any; false when it could not be written.
  bool write_note();
  // After a failed write: learns how much of `attempted` reached the file, and counts the
  // lines that did not as lost.
  void count_unwritten(std::string_view attempted);

  platform::LogFolder folder_;
  std::string name_;
  LogLimits limits_;
  UniqueFd file_;
  std::uint64_t size_ = 0;
  bool stopped_ = false;
  std::uint64_t unreported_lines_ = 0;  // lost and not yet noted in the file
  bool ends_mid_line_ = false;          // a failed write left part of a line behind
  LogStamper stamper_;
};

}  // namespace zelmo::log
