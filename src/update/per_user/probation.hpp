#pragma once
// The records that make a newly installed version prove itself: `probation` names the new
// version, the one it replaced and how far its first start got; `rejected-version` names a
// version that failed and is not offered again. Both live in the install root.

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

  friend bool operator==(const ProbationRecord&, const ProbationRecord&) = default;
};

// Text form: one "key value" line each for version, previous, stage ("installed" or
// "started") and pid. Anything else, or an unsafe version, reads as no record.
std::string format_probation(const ProbationRecord& record);
std::optional<ProbationRecord> parse_probation(std::string_view text);

std::optional<ProbationRecord> read_probation(const InstallRoot& root);
UpdateResult<void> write_probation(const InstallRoot& root, const ProbationRecord& record);
void clear_probation(const InstallRoot& root);

std::optional<std::string> rejected_version(const InstallRoot& root);

// Makes `record.previous` current again, remembers `record.version` as rejected, drops its
// folder and the probation record. Fails when the previous version is gone.
UpdateResult<void> roll_back(const InstallRoot& root, const ProbationRecord& record);

// The standard-error line that says a version was rolled back, and why.
std::string rollback_line(const ProbationRecord& record, std::string_view reason);

}  // namespace zelmo::update::per_user
