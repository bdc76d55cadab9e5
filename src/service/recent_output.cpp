/*
 * Splits relayed text into lines under RecentOutput's mutex and appends each non-blank line, so
 * readers of the list see whole updates.
 */
#include "service/recent_output.hpp"

#include "text/utf8_text.hpp"

namespace zelmo::service {

void append_recent_output(RecentOutput& recent_output, std::string_view text) {
  std::scoped_lock lock(recent_output.mutex);
  auto& lines = recent_output.lines;
  while (!text.empty()) {
    const std::size_t feed = text.find('\n');
    std::string_view line = text.substr(0, feed);
    if (feed == std::string_view::npos) {
      text = {};
    } else {
      text.remove_prefix(feed + 1);
      if (line.ends_with('\r')) line.remove_suffix(1);
    }
    if (text::is_blank(line)) continue;
    lines.emplace_back(line);
    // At most one line is added per pass, so dropping one keeps the list at MAX_LINES.
    if (lines.size() > RecentOutput::MAX_LINES) lines.pop_front();
  }
}

}  // namespace zelmo::service
