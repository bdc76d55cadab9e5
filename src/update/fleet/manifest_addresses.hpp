#pragma once
// Where the manifest of a channel and the signature of a manifest are fetched from, relative
// to the configured manifest address.

#include <string>
#include <string_view>

namespace zelmo::update {

inline constexpr std::string_view DEFAULT_CHANNEL = "stable";
inline constexpr std::string_view MANIFEST_SIGNATURE_SUFFIX = ".minisig";

// "stable" keeps `manifest_url`; another channel replaces its last path segment with
// "latest-{channel}.json" (query and fragment kept), so every channel's manifest sits in the
// same folder as the configured one.
std::string channel_manifest_url(std::string_view manifest_url, std::string_view channel);

// `manifest_url` with ".minisig" added to its path (before any query or fragment).
std::string manifest_signature_url(std::string_view manifest_url);

}  // namespace zelmo::update
