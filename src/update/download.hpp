#pragma once
// Downloading an offered package into memory and checking its signature before anything
// else sees it.

#include "platform/large_buffer.hpp"
#include "update/update_error.hpp"
#include "update/update_offer.hpp"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>

namespace zelmo::update {

// Bytes of the chunk just received, and the total the server announced, if any.
using ChunkCallback = std::function<void(std::size_t chunk_length, std::optional<std::uint64_t> content_length)>;
using DownloadFinishedCallback = std::function<void()>;

// GET of the offer's download URL with no time limit, then the signature check over the
// whole body with the offer's signature and public key. Returns the verified package, held
// in one buffer sized from Content-Length when the server announces it.
// Errors: the HTTP client's message; "`Download request failed with status: {code} {reason}`"
// for a status outside 2xx; the signature messages.
UpdateResult<platform::LargeBuffer> download_package(const UpdateOffer& offer, const ChunkCallback& on_chunk,
                                                     const DownloadFinishedCallback& on_finish);

}  // namespace zelmo::update
