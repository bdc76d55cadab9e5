#include "update/download.hpp"

#include "update/content_length.hpp"
#include "update/http_client.hpp"
#include "update/http_status.hpp"
#include "update/signature.hpp"

#include <thread>

namespace zelmo::update {
namespace {

constexpr long RANGE_NOT_SATISFIABLE = 416;

bool is_success(long status) { return status >= 200 && status <= 299; }

// What names one version of the file on the server: a strong ETag, else the Last-Modified
// date. A weak ETag may not be used in If-Range.
std::string validator_of(const HttpResponseHead& head) {
  if (auto tag = head.header("ETag"); tag && !tag->empty() && !tag->starts_with("W/")) return *tag;
  return head.header("Last-Modified").value_or(std::string());
}

// What one download keeps across its attempts: the file so far, the digest of its bytes,
// and what the answer that began the file said about it.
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
    restart_ = false;
    HttpRequest request;
    request.url = offer_.download_url;
    request.extra_headers = offer_.extra_headers;
    request.default_accept = "application/octet-stream";
    request.timeout = std::nullopt;  // a slow download is never cut off, a stalled one is
    request.low_speed = LowSpeedLimit{limits_.stalled_bytes_per_second, limits_.stall_period};
    request.proxy = offer_.proxy;
    request.extra_ca_file = offer_.extra_ca_file;
    const std::uint64_t offset = file_.size();
    if (offset > 0) {
      request.range_from = offset;
      request.if_range = validator_;
    }

    HttpHandlers handlers;
    handlers.on_head = [&](const HttpResponseHead& head) {
      if (offset > 0 && head.status == RANGE_NOT_SATISFIABLE) return begin_again(stop);
      if (!is_success(head.status)) {
        refused_status = head.status;
        return HttpFlow::Stop;
      }
      if (offset > 0) {
        if (head.status != 206) {
          // The whole body again (the file changed, or the server ignores ranges): it
          // replaces what came before.
          if (auto cut = start_over(); !cut) {
            stop = cut.error();
            return HttpFlow::Stop;
          }
        } else if (!continues_file(head, offset)) {
          return begin_again(stop);
        } else {
          pieced_together_ = true;
        }
      }
      if (file_.size() == 0) remember_first_answer(head);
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

  // Whether the last attempt emptied the file to fetch it again from its first byte.
  bool restarting() const { return restart_; }
  // Whether the file holds bytes of more than one answer.
  bool pieced_together() const { return pieced_together_; }

  UpdateResult<void> verify() {
    if (!verifier_) return std::unexpected(verifier_.error());
    if (verifier_->prehashed()) return verifier_->finish({});
    // The legacy signature covers the package itself, which it needs in one piece.
    auto mapping = file_.map();
    if (!mapping) return update_fail(UpdateErrorKind::Io, mapping.error().message);
    return verifier_->finish(mapping->bytes());
  }

  UpdateResult<void> start_over() {
    if (auto cut = file_.truncate(0); !cut) return update_fail(UpdateErrorKind::Io, cut.error().message);
    start_over_digest();
    pieced_together_ = false;
    return {};
  }

 private:
  void start_over_digest() {
    // A malformed signature or key is known before the download, but is reported only
    // after it, as a failed download takes precedence.
    verifier_ = SignatureVerifier::prepare(offer_.signature, offer_.public_key);
  }

  // A 206 continues the file only when it starts where the file ends and belongs to a file
  // of the same total size.
  bool continues_file(const HttpResponseHead& head, std::uint64_t offset) {
    const auto range = head.header("Content-Range").and_then(parse_content_range);
    if (!range || range->first != offset) return false;
    if (range->complete_length && total_ && *range->complete_length != *total_) return false;
    announced_ = range->complete_length;
    return true;
  }

  void remember_first_answer(const HttpResponseHead& head) {
    validator_ = validator_of(head);
    announced_ = head.header("Content-Length").and_then(parse_content_length);
    if (head.status == 206) {
      const auto range = head.header("Content-Range").and_then(parse_content_range);
      announced_ = range ? range->complete_length : std::nullopt;
    }
    total_ = announced_;
  }

  HttpFlow begin_again(std::optional<UpdateError>& stop) {
    if (auto cut = start_over(); !cut) {
      stop = cut.error();
    } else {
      restart_ = true;
    }
    return HttpFlow::Stop;
  }

  const UpdateOffer& offer_;
  platform::UnnamedFile& file_;
  const ChunkCallback& on_chunk_;
  const DownloadLimits& limits_;
  UpdateResult<SignatureVerifier> verifier_ = std::unexpected(UpdateError{});
  std::optional<std::uint64_t> announced_;  // total size, for the chunk callback
  std::optional<std::uint64_t> total_;      // total size the first answer gave
  std::string validator_;                   // of the first answer; empty: none
  bool restart_ = false;
  bool pieced_together_ = false;
};

// Runs attempts until the file holds one whole body: resumes after a drop or a stall, up to
// the limit, and begins again from zero when the server's answer calls for it.
UpdateResult<void> fetch(Transfer& transfer, const platform::UnnamedFile& file, const DownloadLimits& limits) {
  std::optional<UpdateError> dropped;  // the first cut-off, reported when resuming fails
  for (int resumes = 0;;) {
    std::optional<UpdateError> stop;
    long refused_status = 0;
    const auto head = transfer.attempt(stop, refused_status);
    if (stop) return std::unexpected(*stop);
    if (refused_status != 0)
      return update_fail(UpdateErrorKind::Network, download_status_message(refused_status));
    if (transfer.restarting()) {
      if (resumes++ >= limits.resume_attempts) return std::unexpected(dropped.value_or(UpdateError{UpdateErrorKind::Network, "error decoding response body"}));
      continue;
    }
    if (head) return {};
    // A request that could not be sent at all is not retried; a body cut short is.
    if (!dropped && file.size() == 0 && head.error().message != "error decoding response body")
      return std::unexpected(head.error());
    if (!dropped) dropped = head.error();
    if (resumes++ >= limits.resume_attempts) return std::unexpected(*dropped);
    std::this_thread::sleep_for(limits.pause_before_resume * resumes);
  }
}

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

  ZELMO_TRY(fetch(transfer, *file, limits));
  if (on_finish) on_finish();

  auto verified = transfer.verify();
  if (!verified && verified.error().kind == UpdateErrorKind::Signature && transfer.pieced_together()) {
    // The pieces may belong to two versions of a file replaced on the server between the
    // requests, which a server without validators cannot tell. Only a package that fails in
    // one piece is a forged one.
    ZELMO_TRY(transfer.start_over());
    ZELMO_TRY(fetch(transfer, *file, limits));
    verified = transfer.verify();
  }
  if (!verified) return std::unexpected(verified.error());
  return std::move(*file);
}

}  // namespace zelmo::update
