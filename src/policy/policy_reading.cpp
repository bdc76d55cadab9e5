/*
 * Finds the machine's administrator policy, turns the lookup's outcome into a PolicyReading,
 * writes that reading's notes to standard error, and keeps the policy on the application. A failed
 * lookup or an untrusted document gives the defaults plus one note. No policy gives the defaults
 * with no note. A found document gives whatever parse_policy makes of it. policy_of sees the kept
 * policy only after keep_policy has run, and returns static defaults until then.
 */
#include "policy/policy_reading.hpp"

#include "platform/administrator_policy_source.hpp"
#include "platform/console.hpp"

#include <memory>

namespace zelmo::policy {

PolicyReading read_administrator_policy() {
  const auto lookup = platform::find_administrator_policy();
  if (!lookup) return {{}, {"no se puede leer la pol\xC3\xADtica (" + lookup.error().message + "): se usan los valores por defecto"}};
  struct Visitor {
    PolicyReading operator()(const platform::NoPolicy&) const { return {}; }
    PolicyReading operator()(const platform::PolicyDocument& document) const {
      return parse_policy(document.json, document.where);
    }
    PolicyReading operator()(const platform::UntrustedPolicy& untrusted) const {
      return {{}, {untrusted.where + " se ignora entera: " + untrusted.reason}};
    }
  };
  // std::visit picks the Visitor overload for whichever alternative the lookup holds, and each
  // overload yields a PolicyReading.
  return std::visit(Visitor{}, *lookup);
}

void write_policy_notes(const PolicyReading& reading) {
  for (const auto& note : reading.notes) platform::console_write(platform::ConsoleStream::Error, "[politica] " + note + "\n");
  // The flush happens only when at least one line was written.
  if (!reading.notes.empty()) platform::console_flush(platform::ConsoleStream::Error);
}

void keep_policy(framework::AppHandle app, AdministratorPolicy policy) {
  app.state().manage(std::make_shared<const AdministratorPolicy>(std::move(policy)));
}

const AdministratorPolicy& policy_of(framework::AppHandle app) {
  static const AdministratorPolicy DEFAULTS;
  // The kept value lives as long as the application's state, which outlives every caller.
  if (const auto kept = app.state().try_get<const AdministratorPolicy>()) return *kept;
  return DEFAULTS;
}

}  // namespace zelmo::policy
