#pragma once
// Where this machine's administrator policy comes from, and the check that it really is the
// administrator's: a JSON file owned by root on Linux, the machine's policy key on Windows.

#include "platform/error.hpp"

#include <string>
#include <variant>

namespace zelmo::platform {

// The policy as a JSON document (on Windows, the policy key's values rendered as one).
struct PolicyDocument {
  std::string where;  // the file or key, for the lines that talk about it
  std::string json;
};
// A policy that exists but that somebody other than the administrator could have written.
struct UntrustedPolicy {
  std::string where;
  std::string reason;  // Spanish, for the log
};
struct NoPolicy {};
using PolicyLookup = std::variant<NoPolicy, PolicyDocument, UntrustedPolicy>;

// Looks the policy up. An error means it exists but can't be read.
Result<PolicyLookup> find_administrator_policy();

}  // namespace zelmo::platform
