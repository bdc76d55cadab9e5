/*
 * Splits a byte stream into lines handed to a sink, each line ending with its own '\n' or '\r'.
 * Bytes with no terminator wait in pending_ across feed calls, and finish hands over whatever is
 * left. A pending run longer than max_line_bytes_ is sent on in pieces of at most that length.
 */
#include "service/line_splitter.hpp"

#include <utility>

namespace zelmo::service {
namespace {

// Where to cut an over-long line so a multi-byte character is not split, when possible.
std::size_t character_boundary(std::string_view text, std::size_t cut) {
  // Walks back up to three bytes past UTF-8 continuation bytes (10xxxxxx). With a limit of 5 and a
  // two-byte character at bytes 4 and 5, text[5] is a continuation byte, so the cut moves to 4.
  for (std::size_t back = 0; back < 4 && back < cut; ++back) {
    const auto byte = static_cast<unsigned char>(text[cut - back]);
    if ((byte & 0xC0) != 0x80) return cut - back;
  }
  return cut;
}

}  // namespace

void LineSplitter::collect(std::string_view data, const Sink& sink) {
  pending_.append(data);
  while (pending_.size() > max_line_bytes_) {
    std::size_t cut = character_boundary(pending_, max_line_bytes_);
    if (cut == 0) cut = max_line_bytes_;
    sink(pending_.substr(0, cut));
    pending_.erase(0, cut);
  }
}

void LineSplitter::feed(std::string_view data, const Sink& sink) {
  while (!data.empty()) {
    std::size_t end = data.find('\n');
    // '\r' ends a line only when the remaining data holds no '\n', so "a\rb\n" comes out as one
    // line.
    if (end == std::string_view::npos) end = data.find('\r');
    if (end == std::string_view::npos) {
      collect(data, sink);
      return;
    }
    const std::string_view head = data.substr(0, end + 1);
    data.remove_prefix(end + 1);
    if (pending_.empty()) {
      sink(std::string(head));
    } else {
      collect(head, sink);
      // After collect, the rest of the line (at most max_line_bytes_) goes out as that line's end.
      if (!pending_.empty()) sink(std::exchange(pending_, {}));
    }
  }
}

void LineSplitter::finish(const Sink& sink) {
  if (!pending_.empty()) sink(std::exchange(pending_, {}));
}

}  // namespace zelmo::service
