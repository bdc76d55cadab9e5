#include "permissions.hpp"


namespace zelmo::config {

const PermissionGrants& permission_grants() {
  static constexpr PermissionGrants grants{};
  return grants;
}

std::string command_refusal(std::string_view command) {
  // No grant exists, so there is nothing to look up: an operation of the framework or a
  // facility is refused by the permission check, any other name finds no command.
  const std::string_view verdict =
      command.starts_with(PLUGIN_COMMAND_PREFIX) ? " not allowed by ACL" : " not found";
  std::string text = "Command ";
  text.append(command).append(verdict);
  return text;
}

}  // namespace zelmo::config
