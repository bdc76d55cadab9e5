// Which of a page's permission requests the administrator's policy allows, by name.
#include "framework/webview2/page_permissions.hpp"

#include <algorithm>
#include <string_view>

namespace zelmo::framework::webview2 {
namespace {

// The policy's name for a kind; empty for a kind no name covers. The runtime asks no
// permission for pointer lock, so "pointer_lock" has no kind here.
std::string_view policy_name(abi::PermissionKind kind) {
  switch (kind) {
    case abi::PERMISSION_CAMERA:
      return "camera";
    case abi::PERMISSION_MICROPHONE:
      return "microphone";
    case abi::PERMISSION_GEOLOCATION:
      return "location";
    case abi::PERMISSION_NOTIFICATIONS:
      return "notifications";
    default:
      return {};
  }
}

}  // namespace

abi::PermissionState decide_permission(abi::PermissionKind kind, const std::vector<std::string>& granted) {
  const std::string_view name = policy_name(kind);
  if (name.empty() || std::ranges::find(granted, name) == granted.end()) return abi::PERMISSION_DENY;
  return abi::PERMISSION_ALLOW;
}

std::string permission_label(abi::PermissionKind kind) {
  switch (kind) {
    case abi::PERMISSION_MICROPHONE:
      return "micr\xC3\xB3" "fono";
    case abi::PERMISSION_CAMERA:
      return "c\xC3\xA1mara";
    case abi::PERMISSION_GEOLOCATION:
      return "ubicaci\xC3\xB3n";
    case abi::PERMISSION_NOTIFICATIONS:
      return "notificaciones";
    case abi::PERMISSION_OTHER_SENSORS:
      return "sensores";
    case abi::PERMISSION_CLIPBOARD_READ:
      return "portapapeles";
    default:
      return "permiso " + std::to_string(static_cast<int>(kind));
  }
}

}  // namespace zelmo::framework::webview2
