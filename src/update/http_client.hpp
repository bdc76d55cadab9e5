#pragma once
// The updater's one way to talk HTTP(S): libcurl set up the same way for the manifest request
// and the package download. Peer certificate and host name are always verified; an extra CA
// bundle may be trusted in addition to the system store; proxies come from the usual
// environment variables unless one is given; redirects (http/https only) are followed up to
// MAX_REDIRECTS in a row. TCP keep-alive is on, so a peer that vanished without a word is
// noticed on an idle connection.

#include "update/update_error.hpp"
#include "update/update_offer.hpp"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace zelmo::update {

inline constexpr long MAX_REDIRECTS = 10;

// Product token sent as User-Agent, e.g. "zelmo-updater/1.0.2".
std::string_view updater_user_agent();

// An exchange ends ("error decoding response body" once the head is in, else "error sending
// request ...") when fewer than `bytes_per_second` arrive, on average, during `period`.
struct LowSpeedLimit {
  long bytes_per_second = 0;
  std::chrono::seconds period{0};
};

struct HttpRequest {
  std::string url;
  HeaderList extra_headers;
  // Sent as the Accept header unless extra_headers already has one (any value, any case).
  std::string default_accept;
  // For the whole exchange, connect to last body byte; none means no limit at all.
  std::optional<std::chrono::milliseconds> timeout;
  // None: libcurl's own proxy discovery (http_proxy, HTTPS_PROXY, ALL_PROXY, NO_PROXY, ...).
  // A proxy given here carries every request, whatever NO_PROXY says.
  std::optional<std::string> proxy;
  // PEM bundle trusted in addition to the system store; empty for none.
  std::string extra_ca_file;
  // Only https, for the first request and for every redirect; else http and https.
  bool https_only = false;
  // Asks for the body from this offset on ("Range: bytes={offset}-"); the server may still
  // send the whole body (status 200), which the caller has to check.
  std::optional<std::uint64_t> range_from;
  // With range_from: sent as "If-Range", so a server whose file no longer has this validator
  // (an ETag or a Last-Modified date) sends the whole new body instead of a piece of it.
  std::string if_range;
  // Ends the exchange when it crawls; none waits for ever.
  std::optional<LowSpeedLimit> low_speed;
};

struct HttpResponseHead {
  long status = 0;
  HeaderList headers;  // of the final response (after redirects), in arrival order

  // Value of the first header with this name (case-insensitive).
  std::optional<std::string> header(std::string_view name) const;
};

enum class HttpFlow { Continue, Stop };

struct HttpHandlers {
  // Called once per exchange, before the first body chunk (for an empty body: at the end).
  // Stop ends the exchange there; http_get then succeeds with the head.
  std::function<HttpFlow(const HttpResponseHead&)> on_head;
  // Each body chunk as it arrives. Stop ends the exchange; http_get then succeeds.
  std::function<HttpFlow(std::span<const std::uint8_t>)> on_body;
};

// Sends GET. Errors, kind Network, with the client's texts:
//   "builder error"                          the handle or a setting could not be set up
//   "error sending request for url ({url})"  no response head (connect, TLS, redirects, time limit)
//   "error decoding response body"           the body could not be read to its end
UpdateResult<HttpResponseHead> http_get(const HttpRequest& request, const HttpHandlers& handlers);

// Whether `headers` has a header called `name`, compared case-insensitively.
bool has_header(const HeaderList& headers, std::string_view name);

// The "Name: value" lines sent: the extra headers in order, then "Accept: {default_accept}"
// when they have no Accept header. Names must be HTTP tokens and values may not hold CR, LF
// or NUL; otherwise "builder error".
UpdateResult<std::vector<std::string>> request_header_lines(const HeaderList& extra_headers,
                                                            std::string_view default_accept);

}  // namespace zelmo::update
