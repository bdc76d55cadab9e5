#include "update/http_client.hpp"

#include "platform/ascii.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>

#ifndef ZELMO_UPDATER_VERSION
#error "ZELMO_UPDATER_VERSION must name the updater's version"
#endif

namespace zelmo::update {
namespace {

struct CurlEasyDeleter {
  void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
using CurlEasy = std::unique_ptr<CURL, CurlEasyDeleter>;

struct CurlSlistDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using CurlSlist = std::unique_ptr<curl_slist, CurlSlistDeleter>;

bool is_token_char(char c) {
  if (ascii::is_alnum(c)) return true;
  return std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

std::string_view trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r' || text.back() == '\n')) {
    text.remove_suffix(1);
  }
  return text;
}

std::unexpected<UpdateError> builder_error() { return update_fail(UpdateErrorKind::Network, "builder error"); }

// State shared with libcurl's callbacks during one exchange.
struct Exchange {
  CURL* handle = nullptr;
  const HttpHandlers* handlers = nullptr;
  HttpResponseHead head;
  bool head_delivered = false;
  bool stopped_by_caller = false;

  long response_code() const {
    long status = 0;
    curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status);
    return status;
  }

  // Returns false when the caller asked to stop.
  bool deliver_head() {
    if (head_delivered) return !stopped_by_caller;
    head_delivered = true;
    head.status = response_code();
    if (handlers->on_head && handlers->on_head(head) == HttpFlow::Stop) stopped_by_caller = true;
    return !stopped_by_caller;
  }
};

std::size_t on_header_line(char* data, std::size_t size, std::size_t count, void* user) {
  auto& exchange = *static_cast<Exchange*>(user);
  const std::size_t length = size * count;
  const std::string_view line(data, length);
  if (line.starts_with("HTTP/")) {
    // A new response begins (after a redirect or an interim 1xx): forget the previous head.
    exchange.head.headers.clear();
    return length;
  }
  if (trim(line).empty()) {
    // End of a header block. It is the final response unless libcurl is about to follow it.
    const long status = exchange.response_code();
    const bool interim = status >= 100 && status < 200;
    const bool followed = status >= 300 && status < 400 && exchange.head.header("Location").has_value();
    if (!interim && !followed && !exchange.deliver_head()) return 0;
    return length;
  }
  const std::size_t colon = line.find(':');
  if (colon != std::string_view::npos) {
    exchange.head.headers.emplace_back(std::string(trim(line.substr(0, colon))),
                                       std::string(trim(line.substr(colon + 1))));
  }
  return length;
}

std::size_t on_body_data(char* data, std::size_t size, std::size_t count, void* user) {
  auto& exchange = *static_cast<Exchange*>(user);
  const std::size_t length = size * count;
  if (!exchange.deliver_head()) return 0;
  if (exchange.handlers->on_body &&
      exchange.handlers->on_body({reinterpret_cast<const std::uint8_t*>(data), length}) == HttpFlow::Stop) {
    exchange.stopped_by_caller = true;
    return 0;
  }
  return length;
}

std::optional<std::string> read_whole_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream content;
  content << in.rdbuf();
  if (in.bad()) return std::nullopt;
  return std::move(content).str();
}

// Trusts `extra_ca_file` in addition to the system store. libcurl's CAINFO replaces the
// default bundle, so the system store must stay reachable through the default CA folder, or,
// where the library has none, through one combined in-memory bundle.
bool trust_extra_ca(CURL* handle, const std::string& extra_ca_file, std::string& combined_bundle) {
  const curl_version_info_data* info = curl_version_info(CURLVERSION_NOW);
  if (info->capath != nullptr) return curl_easy_setopt(handle, CURLOPT_CAINFO, extra_ca_file.c_str()) == CURLE_OK;

  auto extra = read_whole_file(extra_ca_file);
  if (!extra) return false;
  if (info->cainfo != nullptr) {
    auto system = read_whole_file(info->cainfo);
    if (system) combined_bundle = std::move(*system) + "\n";
  }
  combined_bundle += *extra;
  curl_blob blob{};
  blob.data = combined_bundle.data();
  blob.len = combined_bundle.size();
  blob.flags = CURL_BLOB_NOCOPY;
  return curl_easy_setopt(handle, CURLOPT_CAINFO_BLOB, &blob) == CURLE_OK;
}

// libcurl reads only the lower-case http_proxy, so that a CGI request's "Proxy:" header
// (HTTP_PROXY) cannot redirect it. The updater is no CGI program, and HTTP_PROXY in upper case
// is the usual spelling on desktops, so it is honoured for plain-http addresses here. libcurl
// still applies NO_PROXY to a proxy set this way.
std::optional<std::string> upper_case_http_proxy(std::string_view url) {
  if (url.size() < 7 || !ascii::equal_ignoring_case(url.substr(0, 7), "http://")) return std::nullopt;
  if (std::getenv("http_proxy") != nullptr) return std::nullopt;
  const char* proxy = std::getenv("HTTP_PROXY");
  if (proxy == nullptr || *proxy == '\0') return std::nullopt;
  return std::string(proxy);
}

}  // namespace

std::string_view updater_user_agent() { return "zelmo-updater/" ZELMO_UPDATER_VERSION; }

std::optional<std::string> HttpResponseHead::header(std::string_view name) const {
  for (const auto& [key, value] : headers) {
    if (ascii::equal_ignoring_case(key, name)) return value;
  }
  return std::nullopt;
}

bool has_header(const HeaderList& headers, std::string_view name) {
  return std::ranges::any_of(headers,
                             [&](const auto& header) { return ascii::equal_ignoring_case(header.first, name); });
}

UpdateResult<std::vector<std::string>> request_header_lines(const HeaderList& extra_headers,
                                                            std::string_view default_accept) {
  std::vector<std::string> lines;
  for (const auto& [name, value] : extra_headers) {
    if (name.empty() || !std::ranges::all_of(name, is_token_char)) return builder_error();
    if (value.find_first_of(std::string_view("\r\n\0", 3)) != std::string::npos) return builder_error();
    // libcurl reads "Name:" as "remove this header" and "Name;" as "send it empty".
    lines.push_back(value.empty() ? name + ";" : name + ": " + value);
  }
  if (!default_accept.empty() && !has_header(extra_headers, "Accept")) {
    lines.push_back("Accept: " + std::string(default_accept));
  }
  return lines;
}

UpdateResult<HttpResponseHead> http_get(const HttpRequest& request, const HttpHandlers& handlers) {
  auto header_lines = request_header_lines(request.extra_headers, request.default_accept);
  if (!header_lines) return std::unexpected(header_lines.error());
  if (request.range_from && !request.if_range.empty()) {
    if (request.if_range.find_first_of(std::string_view("\r\n\0", 3)) != std::string::npos) return builder_error();
    header_lines->push_back("If-Range: " + request.if_range);
  }

  CurlEasy handle(curl_easy_init());
  if (!handle) return builder_error();
  CURL* h = handle.get();

  CurlSlist header_list;
  for (const auto& line : *header_lines) {
    curl_slist* appended = curl_slist_append(header_list.get(), line.c_str());
    if (appended == nullptr) return builder_error();
    static_cast<void>(header_list.release());
    header_list.reset(appended);
  }

  Exchange exchange;
  exchange.handle = h;
  exchange.handlers = &handlers;
  std::string combined_bundle;  // must outlive the transfer (CURL_BLOB_NOCOPY)

  bool ok = curl_easy_setopt(h, CURLOPT_URL, request.url.c_str()) == CURLE_OK;
  ok = ok && curl_easy_setopt(h, CURLOPT_HTTPGET, 1L) == CURLE_OK;
  ok = ok && curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L) == CURLE_OK;
  const char* protocols = request.https_only ? "https" : "http,https";
  ok = ok && curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, protocols) == CURLE_OK;
  ok = ok && curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, protocols) == CURLE_OK;
  ok = ok && curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L) == CURLE_OK;
  ok = ok && curl_easy_setopt(h, CURLOPT_MAXREDIRS, MAX_REDIRECTS) == CURLE_OK;
  ok = ok && curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L) == CURLE_OK;
  ok = ok && curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L) == CURLE_OK;
  ok = ok && curl_easy_setopt(h, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L) == CURLE_OK;
  ok = ok && curl_easy_setopt(h, CURLOPT_USERAGENT, updater_user_agent().data()) == CURLE_OK;
  ok = ok && curl_easy_setopt(h, CURLOPT_HTTPHEADER, header_list.get()) == CURLE_OK;
  ok = ok && curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, on_header_line) == CURLE_OK;
  ok = ok && curl_easy_setopt(h, CURLOPT_HEADERDATA, &exchange) == CURLE_OK;
  ok = ok && curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, on_body_data) == CURLE_OK;
  ok = ok && curl_easy_setopt(h, CURLOPT_WRITEDATA, &exchange) == CURLE_OK;
  // Probes after a minute of silence, then every 30 s: a dead peer is found in minutes
  // instead of the system's two hours.
  ok = ok && curl_easy_setopt(h, CURLOPT_TCP_KEEPALIVE, 1L) == CURLE_OK;
  ok = ok && curl_easy_setopt(h, CURLOPT_TCP_KEEPIDLE, 60L) == CURLE_OK;
  ok = ok && curl_easy_setopt(h, CURLOPT_TCP_KEEPINTVL, 30L) == CURLE_OK;
  if (request.low_speed) {
    ok = ok && curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, request.low_speed->bytes_per_second) == CURLE_OK;
    ok = ok && curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, static_cast<long>(request.low_speed->period.count())) ==
                   CURLE_OK;
  }
  if (request.timeout) {
    ok = ok && curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(request.timeout->count())) == CURLE_OK;
  }
  const std::string range = request.range_from ? std::to_string(*request.range_from) + "-" : std::string();
  if (request.range_from) ok = ok && curl_easy_setopt(h, CURLOPT_RANGE, range.c_str()) == CURLE_OK;
  const std::optional<std::string> proxy = request.proxy ? request.proxy : upper_case_http_proxy(request.url);
  if (proxy) ok = ok && curl_easy_setopt(h, CURLOPT_PROXY, proxy->c_str()) == CURLE_OK;
  // A proxy the caller names (the administrator's) carries every request: the environment's
  // NO_PROXY does not route around it.
  if (request.proxy) ok = ok && curl_easy_setopt(h, CURLOPT_NOPROXY, "") == CURLE_OK;
  if (!request.extra_ca_file.empty()) ok = ok && trust_extra_ca(h, request.extra_ca_file, combined_bundle);
  if (!ok) return builder_error();

  const CURLcode result = curl_easy_perform(h);
  if (result == CURLE_OK) {
    exchange.deliver_head();  // an empty body calls no write callback
    return std::move(exchange.head);
  }
  if (exchange.stopped_by_caller) return std::move(exchange.head);
  if (exchange.head_delivered) return update_fail(UpdateErrorKind::Network, "error decoding response body");
  return update_fail(UpdateErrorKind::Network, "error sending request for url (" + request.url + ")");
}

}  // namespace zelmo::update
