#pragma once
// The origin (scheme, host and port) of an address, as the web view compares them.

#include <string>
#include <string_view>

namespace zelmo::framework::gtk {

// "scheme://host[:port]" in lower case, with the scheme's own port when the address names
// none (http 80, https 443; a scheme without one has no port part); a blob: address
// has the origin of the address inside it. Empty for an address that has no host
// (about:blank, data:, a file path) or can't be read.
std::string origin_of(std::string_view address);

// Whether `address` belongs to `origin` (as origin_of gives it). An address without a
// host never does.
bool is_same_origin(std::string_view address, std::string_view origin);

}  // namespace zelmo::framework::gtk
