#pragma once
// Status texts of the download: the standard reason phrases and the message for a refused
// download.

#include <optional>
#include <string>
#include <string_view>

namespace zelmo::update {

// The standard reason phrase of a status code (RFC 9110 and the registered extensions), if it has one.
std::optional<std::string_view> reason_phrase(long status);

// "`Download request failed with status: 404 Not Found`", back-quotes included; a code
// without a standard phrase reads "<unknown status code>" in its place.
std::string download_status_message(long status);

}  // namespace zelmo::update
