/*
 * Decides which entries of versions/ survive an interrupted install or update, and removes the
 * rest. Staging folders are removed by prefix first. versions_to_keep then picks from the current
 * version, the probation record and the installed version names, and keep_only deletes every other
 * entry.
 */
#include "update/per_user/leftovers.hpp"

#include "update/per_user/program_folder.hpp"
#include "update/semver.hpp"

#include <algorithm>
#include <system_error>

namespace zelmo::update::per_user {
namespace {

namespace fs = std::filesystem;

// A version that does not parse is never older, so it is never chosen as the one to go back to.
bool is_older(const std::string& a, const std::string& b) {
  const auto first = parse_semver(a);
  const auto second = parse_semver(b);
  return first && second && compare_versions(*first, *second) < 0;
}

std::vector<std::string> installed_versions(const InstallRoot& root) {
  std::vector<std::string> names;
  std::error_code error;
  for (fs::directory_iterator entry(root.versions(), error), end; !error && entry != end; entry.increment(error)) {
    const std::string name = entry->path().filename().string();
    // Names that are not folder-safe, such as staging folders, are not candidates.
    if (is_folder_safe_version(name)) names.push_back(name);
  }
  return names;
}

}  // namespace

void clear_staging_leftovers(const InstallRoot& root) {
  std::error_code error;
  std::vector<fs::path> leftovers;
  for (fs::directory_iterator entry(root.versions(), error), end; !error && entry != end; entry.increment(error)) {
    const std::string name = entry->path().filename().string();
    if (name.starts_with(STAGING_PREFIX) || name.starts_with(SET_ASIDE_PREFIX)) leftovers.push_back(entry->path());
  }
  for (const auto& path : leftovers) {
    std::error_code ignored;
    fs::remove_all(path, ignored);
  }
}

std::vector<std::string> versions_to_keep(const std::optional<std::string>& current,
                                          const std::optional<ProbationRecord>& probation,
                                          const std::vector<std::string>& installed) {
  // With no readable current version the result is empty, so clear_leftovers deletes nothing.
  if (!current) return {};
  std::vector<std::string> kept{*current};
  // A probation involving the current version keeps its partner. Current 2.0.0 on probation from
  // 1.9.0 keeps {2.0.0, 1.9.0}; with current back at 1.9.0, the same record keeps {1.9.0, 2.0.0}.
  if (probation && (probation->version == *current || probation->previous == *current)) {
    kept.push_back(probation->version == *current ? probation->previous : probation->version);
    return kept;
  }
  std::optional<std::string> previous;
  for (const auto& name : installed) {
    // Picks the newest installed version below current. For example, current 2.0.0 with 1.8.0,
    // 1.9.0 and 2.1.0 installed keeps 1.9.0, and 2.1.0 is removed.
    if (is_older(name, *current) && (!previous || is_older(*previous, name))) previous = name;
  }
  if (previous) kept.push_back(*previous);
  return kept;
}

void clear_leftovers(const InstallRoot& root) {
  clear_staging_leftovers(root);
  const auto kept = versions_to_keep(root.current_version(), read_probation(root), installed_versions(root));
  if (!kept.empty()) root.keep_only(kept);
}

}  // namespace zelmo::update::per_user
