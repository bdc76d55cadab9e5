#pragma once
// Downloading an offered package to a file that vanishes unless it is kept, and checking its
// signature before anything else sees it.

#include "platform/unnamed_file.hpp"
#include "update/update_error.hpp"
#include "update/update_offer.hpp"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>

namespace zelmo::update {

// Bytes of the chunk just received, and the total the server announced, if any.
using ChunkCallback = std::function<void(std::size_t chunk_length, std::optional<std::uint64_t> content_length)>;
using DownloadFinishedCallback = std::function<void()>;

// Far above any release of the product; a body that grows past it is no package of ours,
// and stopping there keeps a server that never ends from filling the user's disk.
inline constexpr std::uint64_t MAX_PACKAGE_BYTES = std::uint64_t{4} << 30;
// A connection dropped during the body is picked up where it stopped this many times.
inline constexpr int DOWNLOAD_RESUME_ATTEMPTS = 3;

// A transfer slower than this for a whole stall period has stalled: it is cut off and
// resumed, as a dropped connection is.
inline constexpr long STALLED_BYTES_PER_SECOND = 2048;
inline constexpr std::chrono::seconds DOWNLOAD_STALL_PERIOD{60};

struct DownloadLimits {
  std::uint64_t max_bytes = MAX_PACKAGE_BYTES;
  int resume_attempts = DOWNLOAD_RESUME_ATTEMPTS;
  std::chrono::milliseconds pause_before_resume{500};  // grows with each attempt
  long stalled_bytes_per_second = STALLED_BYTES_PER_SECOND;
  std::chrono::seconds stall_period = DOWNLOAD_STALL_PERIOD;
};

// GET of the offer's download URL with no overall time limit, written as it arrives to an
// unnamed file in `temporary_folder` and hashed on the way, then the signature check over the
// whole file. A dropped or stalled connection is resumed with a Range request that names the
// first answer's validator (If-Range); an answer that does not continue the same file where
// it stopped (a whole new body, a piece from elsewhere, another total size) starts the file
// again from zero. A package pieced together from several answers that fails its signature
// is fetched once more in one piece, so a file replaced on the server meanwhile is not taken
// for a forged one. On any failure the file is gone with the returned error.
// Errors: the system's message when the file can't be made or written; the HTTP client's
// message; "`Download request failed with status: {code} {reason}`" for a status outside
// 2xx; the size message past `max_bytes`; the signature messages.
UpdateResult<platform::UnnamedFile> download_package(const UpdateOffer& offer, const ChunkCallback& on_chunk,
                                                     const DownloadFinishedCallback& on_finish,
                                                     const std::filesystem::path& temporary_folder,
                                                     const DownloadLimits& limits = {});

// "the package is larger than the updater accepts ({max_bytes} bytes)"
std::string package_too_large_message(std::uint64_t max_bytes);

}  // namespace zelmo::update
