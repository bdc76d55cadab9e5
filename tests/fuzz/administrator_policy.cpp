// The administrator policy's reader: any text gives a policy and notes, never an exception;
// each note is one line, and what the policy holds is within what each setting allows.

#include "driver/fuzz_target.hpp"
#include "policy/policy_parser.hpp"

#include <algorithm>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace zelmo::policy;
  const auto reading = parse_policy(zelmo::fuzz::as_text(data, size), "policy.json");
  for (const auto& note : reading.notes) FUZZ_REQUIRE(note.find('\n') == std::string::npos && note.find('\r') == std::string::npos);
  const auto& update = reading.policy.update;
  FUZZ_REQUIRE(!update.channel.empty() && update.channel.size() <= 32);
  FUZZ_REQUIRE(std::ranges::all_of(update.channel, [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-'; }));
  FUZZ_REQUIRE(update.check_interval.count() >= 1 && update.check_interval.count() <= 720 * 3600);
  if (update.install_window) {
    FUZZ_REQUIRE(update.install_window->start.count() >= 0 && update.install_window->start.count() < 24 * 60);
    FUZZ_REQUIRE(update.install_window->length.count() >= 1 && update.install_window->length.count() <= 24 * 60);
  }
  if (update.proxy) FUZZ_REQUIRE(update.proxy->find('@') == std::string::npos);
  for (const auto& name : reading.policy.permissions.allow)
    FUZZ_REQUIRE(std::ranges::find(PAGE_PERMISSION_NAMES, name) != std::end(PAGE_PERMISSION_NAMES));
  return 0;
}
