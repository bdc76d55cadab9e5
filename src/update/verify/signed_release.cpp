// Reading the release helper's trusted comment and holding it against the offer.
#include "update/verify/signed_release.hpp"

#include "update/semver.hpp"

namespace zelmo::update {
namespace {

// All three failures of check_signed_release share the ReleaseMismatch kind.
std::unexpected<UpdateError> mismatch(std::string message) {
  return update_fail(UpdateErrorKind::ReleaseMismatch, std::move(message));
}

// Returns -1 for anything that is not a hex digit, so percent_decoded keeps a malformed escape as
// literal text.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string percent_decoded(std::string_view text) {
  std::string decoded;
  decoded.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    // A '%' needs two hex digits after it: "a%20b" becomes "a b", while "a%2" and "a%zz" stay as
    // they are. Decoding is a single pass, so "%2541" becomes "%41", not "A".
    if (text[i] == '%' && i + 2 < text.size()) {
      const int high = hex_value(text[i + 1]);
      const int low = hex_value(text[i + 2]);
      if (high >= 0 && low >= 0) {
        decoded.push_back(static_cast<char>(high * 16 + low));
        i += 2;
        continue;
      }
    }
    decoded.push_back(text[i]);
  }
  return decoded;
}

// Versions compare as semantic versions rather than as text. An unparsable version on either side
// counts as a mismatch.
bool same_version(std::string_view signed_version, std::string_view offered_version) {
  const auto signed_parsed = parse_semver(signed_version);
  const auto offered_parsed = parse_semver(offered_version);
  return signed_parsed && offered_parsed && compare_versions(*signed_parsed, *offered_parsed) == 0;
}

}  // namespace

std::optional<SignedRelease> read_release_comment(std::string_view trusted_comment) {
  std::string_view rest = trusted_comment;
  // The product word must be followed by a space, so "zelmo-posX" and a bare "zelmo-pos" give
  // none.
  if (!rest.starts_with(RELEASE_COMMENT_PRODUCT) || !rest.substr(RELEASE_COMMENT_PRODUCT.size()).starts_with(' '))
    return std::nullopt;
  rest.remove_prefix(RELEASE_COMMENT_PRODUCT.size() + 1);
  // The version ends at the first space after the product word, and everything after it, spaces
  // included, is the file name. For example, "zelmo-pos 1.2.0 my app.zip" gives version "1.2.0"
  // and file "my app.zip".
  const std::size_t space = rest.find(' ');
  if (space == std::string_view::npos) return std::nullopt;
  SignedRelease release{std::string(rest.substr(0, space)), std::string(rest.substr(space + 1))};
  if (!parse_semver(release.version) || release.file_name.empty()) return std::nullopt;
  return release;
}

std::string url_file_name(std::string_view url) {
  if (const std::size_t scheme = url.find("://"); scheme != std::string_view::npos) {
    url.remove_prefix(scheme + 3);
    const std::size_t path = url.find_first_of("/?#");
    url.remove_prefix(path == std::string_view::npos ? url.size() : path);
  }
  url = url.substr(0, url.find_first_of("?#"));
  const std::size_t slash = url.rfind('/');
  return percent_decoded(slash == std::string_view::npos ? url : url.substr(slash + 1));
}

UpdateResult<void> check_signed_release(std::string_view trusted_comment, std::string_view offered_version,
                                        std::string_view download_url, SignedPackageForm form) {
  const bool claims_release_form = trusted_comment.starts_with(std::string(RELEASE_COMMENT_PRODUCT) + " ");
  // An installer whose comment does not open with the product word and a space passes unchecked. A
  // program folder archive always goes on to the checks below.
  if (form == SignedPackageForm::Installer && !claims_release_form) return {};

  const auto release = read_release_comment(trusted_comment);
  if (!release) return mismatch("The signature's trusted comment names no release of zelmo-pos");
  if (!same_version(release->version, offered_version)) {
    return mismatch("The signature was made for version " + release->version + ", not for the offered version " +
                    std::string(offered_version));
  }
  const std::string offered_file = url_file_name(download_url);
  // The names are compared byte for byte after percent decoding, so a difference in case or in
  // escaping fails.
  if (release->file_name != offered_file) {
    return mismatch("The signature was made for the file " + release->file_name + ", not for the offered file " +
                    offered_file);
  }
  return {};
}

}  // namespace zelmo::update
