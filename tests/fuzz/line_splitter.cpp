// The service-output line splitter. The first input byte picks the longest line, the second
// the size of each read; the rest is the stream. Every byte comes out once and in order, no
// line is empty, and a line feed only ever ends a line.

#include "driver/fuzz_target.hpp"
#include "service/line_splitter.hpp"

#include <algorithm>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  const std::size_t max_line = 1 + data[0] % 64;
  const std::size_t read_size = 1 + data[1] % 32;
  const std::string_view stream = zelmo::fuzz::as_text(data + 2, size - 2);

  std::string joined;
  const zelmo::service::LineSplitter::Sink sink = [&](std::string line) {
    FUZZ_REQUIRE(!line.empty());
    const auto feed = line.find('\n');
    FUZZ_REQUIRE(feed == std::string::npos || feed + 1 == line.size());
    joined += line;
  };
  zelmo::service::LineSplitter splitter(max_line);
  for (std::size_t at = 0; at < stream.size(); at += read_size) splitter.feed(stream.substr(at, read_size), sink);
  splitter.finish(sink);
  FUZZ_REQUIRE(joined == stream);
  return 0;
}
