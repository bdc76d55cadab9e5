/*
 * Parses a URL with libcurl's URL API and returns libcurl's normalised text and scheme. Every
 * libcurl failure becomes the parser's own message. The CURLU handle and both strings libcurl
 * hands back are held by unique_ptrs with libcurl's release functions, so every early return frees
 * them.
 */
#include "update/url.hpp"

#include <curl/curl.h>

#include <memory>

namespace zelmo::update {
namespace {

struct CurlUrlDeleter {
  void operator()(CURLU* url) const { curl_url_cleanup(url); }
};

struct CurlTextDeleter {
  void operator()(char* text) const { curl_free(text); }
};

}  // namespace

std::expected<ParsedUrl, std::string> parse_absolute_url(std::string_view text) {
  std::unique_ptr<CURLU, CurlUrlDeleter> url(curl_url());
  if (!url) return std::unexpected(std::string(curl_url_strerror(CURLUE_OUT_OF_MEMORY)));
  // The string must not hold NUL bytes: libcurl takes a C string.
  if (text.find('\0') != std::string_view::npos) return std::unexpected(std::string("invalid URL: embedded NUL"));
  const std::string owned(text);
  // CURLU_NON_SUPPORT_SCHEME lets schemes that libcurl cannot fetch parse as well. No
  // default-scheme flag is given, so text without a scheme fails.
  if (const CURLUcode rc = curl_url_set(url.get(), CURLUPART_URL, owned.c_str(), CURLU_NON_SUPPORT_SCHEME);
      rc != CURLUE_OK) {
    return std::unexpected(std::string(curl_url_strerror(rc)));
  }
  char* raw = nullptr;
  // Reading the whole URL back gives the normalised form stored in ParsedUrl::text.
  if (const CURLUcode rc = curl_url_get(url.get(), CURLUPART_URL, &raw, 0); rc != CURLUE_OK) {
    return std::unexpected(std::string(curl_url_strerror(rc)));
  }
  std::unique_ptr<char, CurlTextDeleter> written(raw);
  char* raw_scheme = nullptr;
  if (const CURLUcode rc = curl_url_get(url.get(), CURLUPART_SCHEME, &raw_scheme, 0); rc != CURLUE_OK) {
    return std::unexpected(std::string(curl_url_strerror(rc)));
  }
  std::unique_ptr<char, CurlTextDeleter> scheme(raw_scheme);
  // Both strings are copied into std::string before the deleters free libcurl's buffers.
  return ParsedUrl{.text = written.get(), .scheme = scheme.get()};
}

}  // namespace zelmo::update
