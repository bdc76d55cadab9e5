#include "update/download.hpp"

#include "update/content_length.hpp"
#include "update/http_client.hpp"
#include "update/http_status.hpp"
#include "update/signature.hpp"

#include <new>
#include <stdexcept>

namespace zelmo::update {
namespace {

// Holds the body in one buffer sized from Content-Length up front, so a large package is
// never copied while the buffer grows (which would briefly need twice its size).
class PackageBuffer {
 public:
  void reserve_for(std::optional<std::uint64_t> announced) {
    if (!announced) return;
    try {
      bytes_.reserve(static_cast<std::size_t>(*announced));
    } catch (const std::length_error&) {
      // An absurd announcement: grow as the bytes come instead.
    } catch (const std::bad_alloc&) {
    }
  }
  void append(std::span<const std::uint8_t> chunk) { bytes_.insert(bytes_.end(), chunk.begin(), chunk.end()); }
  std::vector<std::uint8_t>& bytes() { return bytes_; }

 private:
  std::vector<std::uint8_t> bytes_;
};

}  // namespace

UpdateResult<std::vector<std::uint8_t>> download_package(const UpdateOffer& offer, const ChunkCallback& on_chunk,
                                                         const DownloadFinishedCallback& on_finish) {
  // A malformed signature or key is known before the download, but is reported only after
  // it, as a failed download takes precedence; meanwhile the digest is fed if it can be.
  auto verifier = SignatureVerifier::prepare(offer.signature, offer.public_key);

  HttpRequest request;
  request.url = offer.download_url;
  request.extra_headers = offer.extra_headers;
  request.default_accept = "application/octet-stream";
  request.timeout = std::nullopt;  // a slow download is never cut off
  request.proxy = offer.proxy;
  request.extra_ca_file = offer.extra_ca_file;

  PackageBuffer buffer;
  std::optional<std::uint64_t> announced;
  long refused_status = 0;
  HttpHandlers handlers;
  handlers.on_head = [&](const HttpResponseHead& head) {
    if (head.status < 200 || head.status > 299) {
      refused_status = head.status;
      return HttpFlow::Stop;
    }
    if (const auto value = head.header("Content-Length")) announced = parse_content_length(*value);
    buffer.reserve_for(announced);
    return HttpFlow::Continue;
  };
  handlers.on_body = [&](std::span<const std::uint8_t> chunk) {
    if (on_chunk) on_chunk(chunk.size(), announced);
    buffer.append(chunk);
    if (verifier) verifier->update(chunk);
    return HttpFlow::Continue;
  };

  const auto head = http_get(request, handlers);
  if (!head) return std::unexpected(head.error());
  if (refused_status != 0)
    return update_fail(UpdateErrorKind::Network, download_status_message(refused_status));
  if (on_finish) on_finish();

  if (!verifier) return std::unexpected(verifier.error());
  if (auto verified = verifier->finish(buffer.bytes()); !verified) return std::unexpected(verified.error());
  return std::move(buffer.bytes());
}

}  // namespace zelmo::update
