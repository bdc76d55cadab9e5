#include "service/service_run_record.hpp"

#include "platform/durable_files.hpp"

#include <nlohmann/json.hpp>

#include <system_error>

namespace zelmo::service {
namespace {

using nlohmann::json;

constexpr std::size_t MAX_RECORD_BYTES = 16 * 1024;

// The path as UTF-8 text, whatever the platform's own encoding.
std::string utf8_text(const std::filesystem::path& path) {
  const auto text = path.u8string();
  return std::string(text.begin(), text.end());
}

json identity_json(const platform::ProcessIdentity& identity) {
  return json{{"pid", identity.pid},         {"start_time", identity.start_time},
              {"boot_id", identity.boot_id}, {"group", identity.group},
              {"session", identity.session}, {"image", utf8_text(identity.image)}};
}

platform::ProcessIdentity identity_from(const json& value) {
  platform::ProcessIdentity identity;
  identity.pid = value.at("pid").get<int>();
  identity.start_time = value.at("start_time").get<std::uint64_t>();
  identity.boot_id = value.at("boot_id").get<std::string>();
  identity.group = value.at("group").get<int>();
  identity.session = value.at("session").get<int>();
  const auto image = value.at("image").get<std::string>();
  identity.image = std::filesystem::path(std::u8string(image.begin(), image.end()));
  return identity;
}

// A process left in the service's group: one the service (or its children) started.
bool started_by(const platform::ProcessIdentity& member, const platform::ProcessIdentity& service) {
  return member.group == service.pid && member.session == service.session && member.boot_id == service.boot_id &&
         member.start_time >= service.start_time;
}

}  // namespace

std::string service_run_record_text(const ServiceRunRecord& record) {
  return json{{"service", identity_json(record.service)}, {"shell", identity_json(record.shell)}}.dump(2) + "\n";
}

Result<ServiceRunRecord> parse_service_run_record(std::string_view text) {
  try {
    const auto value = json::parse(text);
    return ServiceRunRecord{identity_from(value.at("service")), identity_from(value.at("shell"))};
  } catch (const json::exception& error) {
    return fail(std::string("the service record is unreadable: ") + error.what());
  }
}

Result<void> write_service_run_record(const std::filesystem::path& path, const ServiceRunRecord& record) {
  ZELMO_TRY(platform::make_private_directory(path.parent_path()));
  return platform::replace_file_atomic(path, service_run_record_text(record), 0600);
}

void remove_service_run_record(const std::filesystem::path& path) {
  std::error_code ignored;
  std::filesystem::remove(path, ignored);
}

Result<LeftoverService> end_leftover_service(const std::filesystem::path& path, std::chrono::milliseconds bound) {
  const auto text = ZELMO_TRY(platform::read_file_if_exists(path, MAX_RECORD_BYTES));
  if (!text) return LeftoverService::None;
  const auto record = parse_service_run_record(*text);
  if (!record) {
    remove_service_run_record(path);
    return LeftoverService::None;
  }
  const auto shell = ZELMO_TRY(platform::identify_process(record->shell.pid));
  if (shell && shell->same_process_as(record->shell)) return LeftoverService::ShellStillRuns;

  // Another process with the service's id means the id was free again, so its group was
  // gone too: the group with that id now is someone else's.
  const auto now_with_its_id = ZELMO_TRY(platform::identify_process(record->service.pid));
  const bool id_reused = now_with_its_id && !now_with_its_id->same_process_as(record->service);
  bool ended = ZELMO_TRY(platform::end_process_if_same(record->service, bound));
  // Its group outlives it while anything it started runs; the group's id is the service's
  // own pid, which stays taken for as long as the group has members.
  if (!id_reused && record->service.group == record->service.pid) {
    for (const auto& member : platform::processes_in_group(record->service.pid)) {
      if (!started_by(member, record->service)) continue;
      if (ZELMO_TRY(platform::end_process_if_same(member, bound))) ended = true;
    }
  }
  remove_service_run_record(path);
  return ended ? LeftoverService::Ended : LeftoverService::None;
}

}  // namespace zelmo::service
