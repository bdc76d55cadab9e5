/*
 * Turns configured updater endpoints into request URLs. check_updater_endpoints rejects any
 * endpoint that does not parse as an absolute https URL. prepare_endpoint_url fills in the current
 * version, operating system, architecture and installer kind, then parses the result. Placeholders
 * are matched both with raw braces and in percent-encoded form. The version has control bytes, '+'
 * and bytes from 0x7F up percent-encoded.
 */
#include "update/endpoint.hpp"

#include "update/build_target.hpp"
#include "update/url.hpp"

#include <array>
#include <utility>

namespace zelmo::update {
namespace {

void replace_all(std::string& text, std::string_view from, std::string_view to) {
  std::size_t pos = 0;
  while ((pos = text.find(from, pos)) != std::string::npos) {
    text.replace(pos, from.size(), to);
    // The search resumes after the inserted value, so a value that contains the placeholder is not
    // replaced again and the loop ends.
    pos += to.size();
  }
}

}  // namespace

UpdateResult<void> check_updater_endpoints(const config::UpdaterConfig& updater) {
  for (const std::string& endpoint : updater.endpoints) {
    const auto parsed = parse_absolute_url(endpoint);
    // The first failing endpoint ends the check, and an empty list passes.
    if (!parsed || parsed->scheme != "https") {
      return update_fail(UpdateErrorKind::InsecureEndpoint,
                         "The configured updater endpoint must use a secure protocol like `https`.");
    }
  }
  return {};
}

std::string encode_version_for_url(std::string_view version) {
  constexpr char hex[] = "0123456789ABCDEF";
  std::string out;
  for (char c : version) {
    const auto byte = static_cast<unsigned char>(c);
    // Each such byte becomes '%' and two uppercase hex digits: "1.2.0+build" becomes
    // "1.2.0%2Bbuild".
    if (byte <= 0x1F || byte == '+' || byte >= 0x7F) {
      out += '%';
      out += hex[byte >> 4];
      out += hex[byte & 0x0F];
    } else {
      out += c;
    }
  }
  return out;
}

std::string fill_endpoint_placeholders(std::string_view endpoint, std::string_view current_version,
                                       const config::BuildTarget& target) {
  const std::string version = encode_version_for_url(current_version);
  const std::string kind = installer_kind_name(target.installer_kind);
  // An endpoint stored with its braces percent-encoded carries %7B and %7D, so both spellings are
  // listed; each pair is one pass over the whole URL.
  const std::array<std::pair<std::string_view, std::string_view>, 8> replacements = {{
      {"%7B%7Bcurrent_version%7D%7D", version},
      {"%7B%7Btarget%7D%7D", target.os},
      {"%7B%7Barch%7D%7D", target.arch},
      {"%7B%7Bbundle_type%7D%7D", kind},
      {"{{current_version}}", version},
      {"{{target}}", target.os},
      {"{{arch}}", target.arch},
      {"{{bundle_type}}", kind},
  }};
  std::string url(endpoint);
  for (const auto& [placeholder, value] : replacements) replace_all(url, placeholder, value);
  return url;
}

UpdateResult<std::string> prepare_endpoint_url(std::string_view endpoint, std::string_view current_version,
                                               const config::BuildTarget& target) {
  auto parsed = parse_absolute_url(fill_endpoint_placeholders(endpoint, current_version, target));
  // Parsing after the filling means a filled value that breaks the URL is reported as a UrlParse
  // error.
  if (!parsed) return update_fail(UpdateErrorKind::UrlParse, std::move(parsed.error()));
  // The parsed URL's text is returned, not the filled string.
  return std::move(parsed->text);
}

}  // namespace zelmo::update
