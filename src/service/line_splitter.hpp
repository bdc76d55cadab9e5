#pragma once
// Cuts a byte stream into lines the way the service's output is relayed: in the data at
// hand (one read's worth) the first line feed ends a line; when that data holds no line
// feed, the first carriage return does. The ending byte stays in the line, and a line may
// be longer than the read buffer.

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

namespace zelmo::service {

class LineSplitter {
 public:
  using Sink = std::function<void(std::string line)>;

  // A line that grows past this without an ending is handed on in pieces, so a service
  // that never ends a line can't make the shell's memory grow without bound. Pieces end
  // on a UTF-8 character boundary where the data allows it.
  static constexpr std::size_t MAX_LINE_BYTES = std::size_t{1} << 20;

  explicit LineSplitter(std::size_t max_line_bytes = MAX_LINE_BYTES) : max_line_bytes_(max_line_bytes) {}

  // Takes the bytes of one read and hands every completed line to `sink`.
  void feed(std::string_view data, const Sink& sink);
  // End of stream: bytes collected without an ending form a last line.
  void finish(const Sink& sink);

 private:
  void collect(std::string_view data, const Sink& sink);

  std::size_t max_line_bytes_;
  std::string pending_;
};

}  // namespace zelmo::service
