#pragma once
// The permission grants compiled into the shell: none. Pages may call no native operation,
// so every call they make over the page channel is refused with a fixed text.

#include <span>
#include <string>
#include <string_view>

namespace zelmo::config {

// A capability would grant permissions to windows, web views or remote addresses.
struct Capability {
  std::string_view identifier;
  std::span<const std::string_view> windows;
  std::span<const std::string_view> webviews;
  std::span<const std::string_view> remote_urls;
  std::span<const std::string_view> permissions;
};

struct PermissionGrants {
  std::span<const Capability> capabilities;
  std::span<const std::string_view> allowed_commands;
  std::span<const std::string_view> denied_commands;
};

// The compiled-in grants. All three tables are empty.
const PermissionGrants& permission_grants();

// Names of the framework's and the facilities' operations start with this.
inline constexpr std::string_view PLUGIN_COMMAND_PREFIX = "plugin:";

// The text a page's call of `command` is rejected with. `command` is the name exactly as
// the page sent it: "Command {} not allowed by ACL" for framework and facility operations,
// "Command {} not found" for anything else (the shell defines no command of its own).
std::string command_refusal(std::string_view command);

}  // namespace zelmo::config
