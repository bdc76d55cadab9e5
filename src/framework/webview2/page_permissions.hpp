#pragma once
// A page's permission requests against the names an administrator's policy grants: the
// runtime's kinds mapped onto the names the policy uses on every system.

#include "framework/webview2/webview2_abi.hpp"

#include <string>
#include <vector>

namespace zelmo::framework::webview2 {

// Allowed when `granted` names the kind; every other request, and every kind no name covers
// (the clipboard, sensors, kinds newer than this program), is denied.
abi::PermissionState decide_permission(abi::PermissionKind kind, const std::vector<std::string>& granted);

// The kind as the log names it, in the shell's language.
std::string permission_label(abi::PermissionKind kind);

}  // namespace zelmo::framework::webview2
