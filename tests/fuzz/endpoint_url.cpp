// Endpoint addresses: the https-only check, the placeholders and the URL parser. The input
// holds the endpoint, then the version, operating system, architecture and installer kind,
// separated by NUL bytes.

#include "driver/fuzz_target.hpp"
#include "update/endpoint.hpp"
#include "update/url.hpp"

#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace zelmo::update;
  std::vector<std::string> parts;
  zelmo::fuzz::split_input(zelmo::fuzz::as_text(data, size), '\0', 5, parts);
  parts.resize(5);
  const std::string& endpoint = parts[0];
  const std::string& version = parts[1];
  const zelmo::config::BuildTarget target{parts[2], parts[3], parts[4]};

  // What goes into the address is never a control byte, a '+' or a non-ASCII byte.
  for (const char c : encode_version_for_url(version)) {
    const auto byte = static_cast<unsigned char>(c);
    FUZZ_REQUIRE(byte >= 0x20 && byte < 0x7F && byte != '+');
  }

  zelmo::config::UpdaterConfig updater;
  updater.endpoints = {endpoint};
  const bool secure = check_updater_endpoints(updater).has_value();
  if (secure) FUZZ_REQUIRE(parse_absolute_url(endpoint)->scheme == "https");

  const auto url = prepare_endpoint_url(endpoint, version, target);
  if (!url) {
    FUZZ_REQUIRE(!url.error().message.empty());
  } else if (secure) {
    // The address actually asked is what the parser wrote back; it must read again as an
    // https URL. (libcurl writes some other schemes back in a form it refuses, e.g. "file:///"
    // as "file://", but those endpoints never pass the check above.)
    const auto again = parse_absolute_url(*url);
    FUZZ_REQUIRE(again.has_value());
    FUZZ_REQUIRE(again->scheme == "https");
  }
  return 0;
}
