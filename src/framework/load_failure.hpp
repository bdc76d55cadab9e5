#pragma once
// When a window's page counts as not loaded (so the load-failure page stands in for it), and
// when the address that failed counts as answering again. Plain rules, checked without a view.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace zelmo::framework {

// The key of the load-failure page in ShellConfiguration::load_failure_content.
inline constexpr std::string_view LOAD_FAILURE_PAGE_KEY = "/conectando.html";
// What the page shows in place of the time of the last attempt.
inline constexpr std::string_view LOAD_FAILURE_TIME_MARK = "{{ULTIMO_INTENTO}}";

// A page load that has had no answer for this long is given up.
inline constexpr std::chrono::seconds LOAD_ANSWER_TIME_LIMIT{30};
// Between the end of one attempt to reach the failed address and the start of the next.
inline constexpr std::chrono::seconds LOAD_RETRY_INTERVAL{3};
// How long one such attempt may wait for its answer.
inline constexpr std::chrono::seconds LOAD_RETRY_TIME_LIMIT{5};

// Why a response for the top frame's page shows nothing worth showing, in the words of the
// log; none when it is a page. A server error is one whatever its body; a success that says
// its body is empty would leave a blank window. Other statuses (204, 404…) are the service's
// own answer and stay with the engine.
std::optional<std::string> failed_response_reason(int status, std::optional<std::uint64_t> content_length);

// Whether an attempt at the failed address got a page back: an answer the service gave (not
// a server error) with something in it.
bool answers_again(int status, std::size_t body_size);

// Whether a loaded page's body shows nothing: empty, or nothing but white space (the engine
// hands an empty body over as one NUL).
bool is_blank_body(std::string_view body);

// The page with `attempt_time` in place of its mark (every one; the page keeps its text
// when it has none).
std::string load_failure_page_at(std::string_view page, std::string_view attempt_time);

// A Content-Length header's value as a number; none when absent or not a plain number.
std::optional<std::uint64_t> content_length_value(const char* header);

}  // namespace zelmo::framework
