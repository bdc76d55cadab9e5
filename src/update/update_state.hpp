#pragma once
// What the updater keeps between checks and starts, in its own folder of the user's state
// folder: the till's rollout group, the highest manifest sequence accepted, the last check's
// outcome and the offer found earlier that waits to be installed. Each is one small file,
// replaced atomically; a missing or unreadable file reads as "nothing kept".

#include "update/update_error.hpp"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace zelmo::update {

// Groups are 0 to ROLLOUT_GROUPS - 1.
inline constexpr int ROLLOUT_GROUPS = 100;

// File names inside the updater's state folder (tests set them directly).
inline constexpr std::string_view ROLLOUT_GROUP_FILE = "rollout-group";
inline constexpr std::string_view HIGHEST_SEQUENCE_FILE = "highest-sequence";
inline constexpr std::string_view LAST_CHECK_FILE = "last-check.json";
inline constexpr std::string_view WAITING_OFFER_FILE = "waiting-offer.json";

// One check's outcome as a support person reads it later.
struct CheckRecord {
  std::chrono::sys_seconds time{};
  std::string result;  // one line: "no update", "offered 1.2.0", the error's message, ...
  friend bool operator==(const CheckRecord&, const CheckRecord&) = default;
};

// An offer that was found and not yet installed (kept while the shell runs on).
struct WaitingOffer {
  std::string version;
  std::chrono::sys_seconds found{};
  friend bool operator==(const WaitingOffer&, const WaitingOffer&) = default;
};

// The updater's folder for the application `identifier`: `{user state folder}/{identifier}/updater`.
UpdateResult<std::filesystem::path> update_state_folder(std::string_view identifier);

class UpdateState {
 public:
  explicit UpdateState(std::filesystem::path folder) : folder_(std::move(folder)) {}

  const std::filesystem::path& folder() const { return folder_; }

  // The kept group; none when there is none yet (or the file holds no group).
  std::optional<int> rollout_group() const;
  // The kept group, or a new one drawn from the system's random source and kept. Never sent
  // anywhere: it only decides locally whether a staged release is offered yet.
  UpdateResult<int> rollout_group_or_draw() const;

  std::optional<std::uint64_t> highest_sequence() const;
  // Keeps `sequence` when it is above the one kept (a lower one leaves the file as it is).
  UpdateResult<void> raise_highest_sequence(std::uint64_t sequence) const;

  std::optional<CheckRecord> last_check() const;
  UpdateResult<void> record_check(const CheckRecord& record) const;

  std::optional<WaitingOffer> waiting_offer() const;
  UpdateResult<void> keep_waiting_offer(const WaitingOffer& offer) const;
  UpdateResult<void> forget_waiting_offer() const;

 private:
  std::optional<std::string> read(std::string_view name) const;
  UpdateResult<void> write(std::string_view name, std::string_view content) const;

  std::filesystem::path folder_;
};

}  // namespace zelmo::update
