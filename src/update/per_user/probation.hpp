#pragma once
// The records that make a newly installed version prove itself: `probation` names the new
// version, the one it replaced and how far its first start got; `rejected-version` names a
// version that failed, with the fingerprint of the signature it came with, and is not
// offered again in that same signed form. Both live in the install root.

#include "update/per_user/install_root.hpp"
#include "update/update_error.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace zelmo::update::per_user {

struct ProbationRecord {
  enum class Stage { Installed, Started };

  std::string version;   // on probation
  std::string previous;  // what it replaced, and what comes back if it fails
  Stage stage = Stage::Installed;
  long pid = 0;  // the process of the start in progress (Started only)
  std::string signature;  // fingerprint of the package's signature; empty when not known
  std::string boot;       // the system boot of the start in progress (Started only); may be empty

  friend bool operator==(const ProbationRecord&, const ProbationRecord&) = default;
};

// Text form: one "key value" line each for version, previous, stage ("installed" or
// "started") and pid, and "signature" and "boot" lines when known. Anything else, or an
// unsafe version, reads as no record.
std::string format_probation(const ProbationRecord& record);
std::optional<ProbationRecord> parse_probation(std::string_view text);

std::optional<ProbationRecord> read_probation(const InstallRoot& root);
UpdateResult<void> write_probation(const InstallRoot& root, const ProbationRecord& record);
void clear_probation(const InstallRoot& root);

// A version that failed on this install. It stays refused in the form it failed in: a newer
// version, or the same version signed again (a fixed package re-published under the same
// number), is offered. Without a fingerprint (a record of an older shell), every package of
// that version stays refused.
struct Rejection {
  std::string version;
  std::string signature;  // fingerprint, may be empty

  bool covers(std::string_view offered_version, std::string_view offered_signature) const;
  friend bool operator==(const Rejection&, const Rejection&) = default;
};

// The fingerprint kept for a signature text: the hex BLAKE2b-256 of it. The signature changes
// with every signing, so it tells a re-published package from the one that failed.
std::string signature_fingerprint(std::string_view signature_text);

std::optional<Rejection> read_rejection(const InstallRoot& root);
UpdateResult<void> write_rejection(const InstallRoot& root, const Rejection& rejection);

// Makes `record.previous` current again, remembers `record.version` (with its signature's
// fingerprint) as rejected, drops its folder and the probation record. Fails when the
// previous version is gone.
UpdateResult<void> roll_back(const InstallRoot& root, const ProbationRecord& record);

// The standard-error line that says a version was rolled back, and why.
std::string rollback_line(const ProbationRecord& record, std::string_view reason);

}  // namespace zelmo::update::per_user
