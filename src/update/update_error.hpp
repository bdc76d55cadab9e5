#pragma once
// The one error type of the updater. Each kind has a fixed English message (or carries the
// HTTP client's, the archive reader's, the parser's or the operating system's own text).

#include "platform/error.hpp"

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
  // The installer was prepared but could not be started; the shell has already cleaned up
  // its windows and should come back as it was.
  InstallerStart,
  // A program folder package that this shell can't install (not a per-user install, or
  // the folder it holds is unusable).
  ProgramFolder,
  // The signed trusted comment names another release than the one offered.
  ReleaseMismatch,
  // A manifest that arrived but is not to be believed: unsigned or badly signed, expired, or
  // older than one accepted before.
  ManifestRefused,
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

namespace zelmo::detail {
// Lets ZELMO_TRY propagate updater errors as it does the platform's.
template <typename T>
T take_value(std::expected<T, update::UpdateError>& result) { return std::move(*result); }
inline void take_value(std::expected<void, update::UpdateError>&) {}
}  // namespace zelmo::detail
