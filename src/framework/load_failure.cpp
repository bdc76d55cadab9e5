/*
 * Plain checks behind the load-failure page: which responses count as failed, whether a retry
 * answered, when a body is blank, putting the attempt time into the page, and reading
 * Content-Length.
 */
#include "framework/load_failure.hpp"

#include <charconv>

namespace zelmo::framework {

std::optional<std::string> failed_response_reason(int status, std::optional<std::uint64_t> content_length) {
  if (status >= 500 && status <= 599) return "respuesta HTTP " + std::to_string(status);
  // An absent length is nullopt, not 0, so only a 200 that states a zero length fails here.
  if (status == 200 && content_length == 0u) return std::string("respuesta vac\xC3\xAD" "a");
  return std::nullopt;
}

bool answers_again(int status, std::size_t body_size) { return status >= 200 && status < 500 && body_size > 0; }

bool is_blank_body(std::string_view body) {
  // The six-character view keeps the NUL, which a plain C-string literal would drop; an empty body
  // gives npos and so counts as blank.
  return body.find_first_not_of(std::string_view(" \t\r\n\f\0", 6)) == std::string_view::npos;
}

std::string load_failure_page_at(std::string_view page, std::string_view attempt_time) {
  std::string out;
  out.reserve(page.size());
  for (;;) {
    const auto mark = page.find(LOAD_FAILURE_TIME_MARK);
    if (mark == std::string_view::npos) break;
    out.append(page.substr(0, mark));
    out.append(attempt_time);
    // The mark is dropped from `page` along with the text before it, so a mark inside attempt_time
    // is never replaced again.
    page.remove_prefix(mark + LOAD_FAILURE_TIME_MARK.size());
  }
  out.append(page);
  return out;
}

std::optional<std::uint64_t> content_length_value(const char* header) {
  if (header == nullptr) return std::nullopt;
  const std::string_view text(header);
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // Rejects empty text and trailing characters such as "12 ".
  if (error != std::errc{} || end != text.data() + text.size() || text.empty()) return std::nullopt;
  return value;
}

}  // namespace zelmo::framework
