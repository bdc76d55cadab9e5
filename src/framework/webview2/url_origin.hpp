#pragma once
// The origin (scheme, host and port) of an address, and the path of one, as the web view
// host compares and serves them. Plain text work, so the rules can be checked anywhere.

#include <string>
#include <string_view>

namespace zelmo::framework::webview2 {

// "scheme://host[:port]" in lower case, with the scheme's own port when the address names
// none (http 80, https 443); a blob: address has the origin of the address inside it. Empty
// for an address without a host (about:blank, data:, a file path) or one that can't be read.
std::string origin_of(std::string_view address);

// Whether `address` belongs to `origin` (as origin_of gives it). An address without a host never does.
bool is_same_origin(std::string_view address, std::string_view origin);

// The path of an address with a host, without its query or fragment: "/" when it has none.
std::string path_of(std::string_view address);

// The scheme in lower case, or empty when the address has none.
std::string scheme_of(std::string_view address);

}  // namespace zelmo::framework::webview2
