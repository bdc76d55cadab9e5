#include "update/download.hpp"

#include "update/content_length.hpp"
#include "update/http_client.hpp"
#include "update/http_status.hpp"
#include "update/signature.hpp"

#include <limits>

namespace zelmo::update {

UpdateResult<platform::LargeBuffer> download_package(const UpdateOffer& offer, const ChunkCallback& on_chunk,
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

  platform::LargeBuffer buffer;
  std::optional<std::uint64_t> announced;
  long refused_status = 0;
  HttpHandlers handlers;
  handlers.on_head = [&](const HttpResponseHead& head) {
    if (head.status < 200 || head.status > 299) {
      refused_status = head.status;
      return HttpFlow::Stop;
    }
    if (const auto value = head.header("Content-Length")) announced = parse_content_length(*value);
    // Sized once up front. An announcement the system can't map is no error: the buffer
    // then grows as the bytes come, still without copying them.
    if (announced && *announced <= std::numeric_limits<std::size_t>::max())
      (void)buffer.reserve(static_cast<std::size_t>(*announced));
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
  return buffer;
}

}  // namespace zelmo::update
