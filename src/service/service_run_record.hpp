#pragma once
// The record, in the user's state folder, of the service this shell runs: written durably at
// each start of it, removed when the shell stops it. A shell that ended without stopping
// it (killed outright, a crash) leaves the record, so the next start can end that service,
// and whatever it started, before it starts its own.

#include "platform/error.hpp"
#include "platform/process_identity.hpp"

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace zelmo::service {

struct ServiceRunRecord {
  platform::ProcessIdentity service;
  platform::ProcessIdentity shell;
};

std::string service_run_record_text(const ServiceRunRecord& record);
Result<ServiceRunRecord> parse_service_run_record(std::string_view text);

// Replaces the record at `path` (its folder made private to the user when missing).
Result<void> write_service_run_record(const std::filesystem::path& path, const ServiceRunRecord& record);
// Removes it; one that is already gone is no error.
void remove_service_run_record(const std::filesystem::path& path);

enum class LeftoverService {
  None,            // no record, or what it names no longer runs
  Ended,           // the service (or what it started) was still running and has been ended
  ShellStillRuns,  // the shell that started it still runs (another session): left alone
};

// Reads the record at `path` and ends what it names that still runs: the service itself,
// and the processes left in its process group (same session and boot, started after it),
// each only while it is still the process recorded, so a reused process id is never hit.
// Then removes the record, unless its shell still runs.
Result<LeftoverService> end_leftover_service(const std::filesystem::path& path,
                                             std::chrono::milliseconds bound = std::chrono::seconds(5));

}  // namespace zelmo::service
