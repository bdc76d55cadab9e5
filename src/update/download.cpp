#include "update/download.hpp"

#include "update/content_length.hpp"
#include "update/http_client.hpp"
#include "update/http_status.hpp"
#include "update/signature.hpp"

#include <thread>

namespace zelmo::update {
namespace {

// What one download keeps across its attempts: the file so far and the digest of its bytes.
class Transfer {
 public:
  Transfer(const UpdateOffer& offer, platform::UnnamedFile& file, const ChunkCallback& on_chunk,
           const DownloadLimits& limits)
      : offer_(offer), file_(file), on_chunk_(on_chunk), limits_(limits) {
    start_over_digest();
  }

  // One GET from the current end of the file. Fills `stop` when the transfer must end for
  // good, whatever the network did.
  UpdateResult<HttpResponseHead> attempt(std::optional<UpdateError>& stop, long& refused_status) {
    HttpRequest request;
    request.url = offer_.download_url;
    request.extra_headers = offer_.extra_headers;
    request.default_accept = "application/octet-stream";
    request.timeout = std::nullopt;  // a slow download is never cut off
    request.proxy = offer_.proxy;
    request.extra_ca_file = offer_.extra_ca_file;
    const std::uint64_t offset = file_.size();
    if (offset > 0) request.range_from = offset;

    HttpHandlers handlers;
    handlers.on_head = [&](const HttpResponseHead& head) {
      if (head.status < 200 || head.status > 299) {
        refused_status = head.status;
        return HttpFlow::Stop;
      }
      const auto length = head.header("Content-Length").and_then(parse_content_length);
      announced_ = length;
      if (offset > 0) {
        const auto range = head.header("Content-Range").and_then(parse_content_range);
        if (head.status == 206 && range && range->first == offset) {
          announced_ = range->complete_length ? range->complete_length : std::optional<std::uint64_t>();
        } else if (auto restarted = start_over(); !restarted) {
          stop = restarted.error();  // the whole body again: begin the file anew
          return HttpFlow::Stop;
        }
      }
      if (announced_ && *announced_ > limits_.max_bytes) {
        stop = UpdateError{UpdateErrorKind::Io, package_too_large_message(limits_.max_bytes)};
        return HttpFlow::Stop;
      }
      return HttpFlow::Continue;
    };
    handlers.on_body = [&](std::span<const std::uint8_t> chunk) {
      if (on_chunk_) on_chunk_(chunk.size(), announced_);
      if (chunk.size() > limits_.max_bytes - file_.size()) {
        stop = UpdateError{UpdateErrorKind::Io, package_too_large_message(limits_.max_bytes)};
        return HttpFlow::Stop;
      }
      if (auto written = file_.append(chunk); !written) {
        stop = UpdateError{UpdateErrorKind::Io, written.error().message};
        return HttpFlow::Stop;
      }
      if (verifier_) verifier_->update(chunk);
      return HttpFlow::Continue;
    };
    return http_get(request, handlers);
  }

  UpdateResult<void> verify() {
    if (!verifier_) return std::unexpected(verifier_.error());
    if (verifier_->prehashed()) return verifier_->finish({});
    // The legacy signature covers the package itself, which it needs in one piece.
    auto mapping = file_.map();
    if (!mapping) return update_fail(UpdateErrorKind::Io, mapping.error().message);
    return verifier_->finish(mapping->bytes());
  }

 private:
  void start_over_digest() {
    // A malformed signature or key is known before the download, but is reported only
    // after it, as a failed download takes precedence.
    verifier_ = SignatureVerifier::prepare(offer_.signature, offer_.public_key);
  }

  UpdateResult<void> start_over() {
    if (auto cut = file_.truncate(0); !cut) return update_fail(UpdateErrorKind::Io, cut.error().message);
    start_over_digest();
    return {};
  }

  const UpdateOffer& offer_;
  platform::UnnamedFile& file_;
  const ChunkCallback& on_chunk_;
  const DownloadLimits& limits_;
  UpdateResult<SignatureVerifier> verifier_ = std::unexpected(UpdateError{});
  std::optional<std::uint64_t> announced_;
};

}  // namespace

std::string package_too_large_message(std::uint64_t max_bytes) {
  return "the package is larger than the updater accepts (" + std::to_string(max_bytes) + " bytes)";
}

UpdateResult<platform::UnnamedFile> download_package(const UpdateOffer& offer, const ChunkCallback& on_chunk,
                                                     const DownloadFinishedCallback& on_finish,
                                                     const std::filesystem::path& temporary_folder,
                                                     const DownloadLimits& limits) {
  auto file = platform::UnnamedFile::create(temporary_folder);
  if (!file) return update_fail(UpdateErrorKind::Io, file.error().message);
  Transfer transfer(offer, *file, on_chunk, limits);

  std::optional<UpdateError> dropped;  // the first cut-off, reported when resuming fails
  for (int attempt = 0;; ++attempt) {
    std::optional<UpdateError> stop;
    long refused_status = 0;
    const auto head = transfer.attempt(stop, refused_status);
    if (stop) return std::unexpected(*stop);
    if (refused_status != 0)
      return update_fail(UpdateErrorKind::Network, download_status_message(refused_status));
    if (head) break;
    // A request that could not be sent at all is not retried; a body cut short is.
    if (!dropped && file->size() == 0 && head.error().message != "error decoding response body")
      return std::unexpected(head.error());
    if (!dropped) dropped = head.error();
    if (attempt >= limits.resume_attempts) return std::unexpected(*dropped);
    std::this_thread::sleep_for(limits.pause_before_resume * (attempt + 1));
  }
  if (on_finish) on_finish();

  if (auto verified = transfer.verify(); !verified) return std::unexpected(verified.error());
  return std::move(*file);
}

}  // namespace zelmo::update
