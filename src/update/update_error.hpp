#pragma once
// The one error type of the updater. Each kind has a fixed English message (or carries the
// HTTP client's, the archive reader's, the parser's or the operating system's own text).

#include <expected>
#include <string>

namespace zelmo::update {

enum class UpdateErrorKind {
  EmptyEndpoints,
  ExtractPath,
  InsecureEndpoint,
  ReleaseNotFound,
  TargetNotFound,
  UrlNotSet,
  SignatureNotSet,
  ManifestFormat,
  UrlParse,
  Network,
  Signature,
  Base64,
  InvalidBinaryFormat,
  BinaryNotFoundInArchive,
  Archive,
  Io,
};

struct UpdateError {
  UpdateErrorKind kind;
  std::string message;
};

template <typename T>
using UpdateResult = std::expected<T, UpdateError>;

inline std::unexpected<UpdateError> update_fail(UpdateErrorKind kind, std::string message) {
  return std::unexpected(UpdateError{kind, std::move(message)});
}

}  // namespace zelmo::update
