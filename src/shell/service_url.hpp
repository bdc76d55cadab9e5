#pragma once
// The small URL check the main window's address goes through before a window gets it.

#include "platform/error.hpp"

#include <string>
#include <string_view>

namespace zelmo::shell {

// Accepts an absolute "http://host[:port][/path]" URL and returns it normalised (lower-case
// scheme and host, "/" for an empty path). The error names what is wrong.
Result<std::string> parse_http_url(std::string_view text);

}  // namespace zelmo::shell
