/*
 * Derives sibling addresses from the manifest URL by plain string splicing. authority_start skips
 * past "://", path_end finds the first '?' or '#' after it, and both functions insert text at
 * those points and then copy the query and fragment back on.
 */
#include "update/fleet/manifest_addresses.hpp"

namespace zelmo::update {
namespace {

std::size_t authority_start(std::string_view url) {
  const auto scheme = url.find("://");
  // Without "://" the search for '?', '#' and '/' starts at the first character.
  return scheme == std::string_view::npos ? 0 : scheme + 3;
}

// Where the path ends: at the first '?' or '#' after the authority, or at the end.
std::size_t path_end(std::string_view url) {
  const auto end = url.find_first_of("?#", authority_start(url));
  return end == std::string_view::npos ? url.size() : end;
}

}  // namespace

std::string channel_manifest_url(std::string_view manifest_url, std::string_view channel) {
  if (channel == DEFAULT_CHANNEL) return std::string(manifest_url);
  const auto end = path_end(manifest_url);
  const auto slash = manifest_url.substr(0, end).rfind('/');
  std::string url;
  if (slash == std::string_view::npos || slash < authority_start(manifest_url)) {
    url.assign(manifest_url.substr(0, end)).append("/");  // no path at all
  } else {
    url.assign(manifest_url.substr(0, slash + 1));
  }
  url.append("latest-").append(channel).append(".json");
  url.append(manifest_url.substr(end));
  return url;
}

std::string manifest_signature_url(std::string_view manifest_url) {
  const auto end = path_end(manifest_url);
  std::string url(manifest_url.substr(0, end));
  url.append(MANIFEST_SIGNATURE_SUFFIX);
  url.append(manifest_url.substr(end));
  return url;
}

}  // namespace zelmo::update
