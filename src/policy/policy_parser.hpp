#pragma once
// Reads the administrator policy's JSON text. Nothing in it stops a start: a setting with a bad
// value keeps its default, unknown keys are ignored, and each is said in a note for the log.

#include "policy/administrator_policy.hpp"

#include <string>
#include <string_view>
#include <vector>

namespace zelmo::policy {

struct PolicyReading {
  AdministratorPolicy policy;
  std::vector<std::string> notes;  // Spanish lines for the log, without the "[politica] " tag
};

// `where` names the file or key in the notes.
PolicyReading parse_policy(std::string_view json_text, std::string_view where);

}  // namespace zelmo::policy
