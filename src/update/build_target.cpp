/*
 * Names this build for the updater. installer_kind_name keeps a recorded kind only if it is one of
 * five known names. target_platform_keys lists manifest keys from most to least specific, and
 * format_platform_keys renders them for a message.
 */
#include "update/build_target.hpp"

#include <array>

namespace zelmo::update {

std::string installer_kind_name(std::string_view recorded) {
  constexpr std::array<std::string_view, 5> known = {"deb", "rpm", "appimage", "msi", "nsis"};
  for (std::string_view kind : known) {
    if (recorded == kind) return std::string(kind);
  }
  return "unknown";
}

std::vector<std::string> target_platform_keys(const config::BuildTarget& target) {
  const std::string os_arch = target.os + "-" + target.arch;
  const std::string kind = installer_kind_name(target.installer_kind);
  if (kind == "unknown") return {os_arch};
  // For linux, x86_64 and deb this gives "linux-x86_64-deb", then "linux-x86_64".
  return {os_arch + "-" + kind, os_arch};
}

std::string format_platform_keys(const std::vector<std::string>& keys) {
  std::string out = "[";
  for (std::size_t i = 0; i < keys.size(); ++i) {
    if (i > 0) out += ", ";
    out += "\"" + keys[i] + "\"";
  }
  return out + "]";
}

}  // namespace zelmo::update
