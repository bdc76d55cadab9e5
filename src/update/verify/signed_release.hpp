#pragma once
// Whether a package's signed trusted comment names the release the manifest offers it as.
//
// The release helper (tools/release/) signs every package with the trusted comment
// "zelmo-pos {version} {file name}". The global signature covers that comment, so once the
// signature holds it is the publisher's word on what the package is, while the manifest's
// version and URL are not signed at all. Without this check an old signed package published
// under a higher version would be installed as that version.

#include "update/update_error.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace zelmo::update {

// The word that opens a trusted comment in the release helper's form.
inline constexpr std::string_view RELEASE_COMMENT_PRODUCT = "zelmo-pos";

struct SignedRelease {
  std::string version;
  std::string file_name;
};

// "zelmo-pos {version} {file name}" with a semantic version and a non-empty file name (which
// may hold spaces); none for any other text.
std::optional<SignedRelease> read_release_comment(std::string_view trusted_comment);

// The last path segment of `url`, percent-decoded, without query or fragment: the name the
// release helper signed the file under.
std::string url_file_name(std::string_view url);

enum class SignedPackageForm {
  // A program folder archive of our own: its comment must be in the release helper's form.
  ProgramFolder,
  // An installer: held to the same when its comment opens with "zelmo-pos "; any other
  // comment is what a vendor's signing step wrote, and is accepted.
  Installer,
};

// Checks an authentic trusted comment (without its "trusted comment: " prefix) against the
// offered version and download URL. Errors (kind ReleaseMismatch):
//   "The signature's trusted comment names no release of zelmo-pos"
//   "The signature was made for version {signed}, not for the offered version {offered}"
//   "The signature was made for the file {signed}, not for the offered file {offered}"
UpdateResult<void> check_signed_release(std::string_view trusted_comment, std::string_view offered_version,
                                        std::string_view download_url, SignedPackageForm form);

}  // namespace zelmo::update
