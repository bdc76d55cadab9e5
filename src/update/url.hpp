#pragma once
// Absolute-URL parsing (libcurl's URL parser), shared by endpoint preparation and the
// manifest's package URLs.

#include <expected>
#include <string>
#include <string_view>

namespace zelmo::update {

struct ParsedUrl {
  std::string text;    // the URL as the parser writes it back
  std::string scheme;  // lower case
};

// Any scheme is accepted; a relative reference is not. The error is the parser's message.
std::expected<ParsedUrl, std::string> parse_absolute_url(std::string_view text);

}  // namespace zelmo::update
