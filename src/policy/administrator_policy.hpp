#pragma once
// What a till's administrator decides for every user of that till: the update settings, kiosk
// mode, receipt printing and the permissions pages may have. Every setting has a default that
// holds when the policy does not name it, or names it with a bad value.

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace zelmo::policy {

// A daily period in the till's local time, e.g. from 02:00 for 180 minutes.
struct InstallWindow {
  std::chrono::minutes start{0};     // after midnight, 0 to 23:59
  std::chrono::minutes length{0};    // 1 minute to 24 hours
  friend bool operator==(const InstallWindow&, const InstallWindow&) = default;
};

struct UpdatePolicy {
  bool enabled = true;
  std::string channel = "stable";  // lowercase letters, digits and '-'
  std::chrono::seconds check_interval = std::chrono::hours(6);
  std::optional<InstallWindow> install_window;
  std::string version_prefix;  // only versions that start with it are offered; empty: all
  std::optional<std::string> proxy;  // http:// or https:// URL, without credentials
};

struct KioskPolicy {
  bool enabled = false;
  bool hide_pointer = true;  // over the main window, in kiosk mode
};

struct PaperSize {
  double width_mm = 0;
  double height_mm = 0;
  friend bool operator==(const PaperSize&, const PaperSize&) = default;
};

struct PrintingPolicy {
  bool silent = false;                 // print at once, with no dialog
  std::optional<std::string> printer;  // none: the system's default printer
  std::optional<PaperSize> paper;
  std::optional<double> margins_mm;
};

// Names of what a page may ask for.
inline constexpr const char* PAGE_PERMISSION_NAMES[] = {"camera", "microphone", "location", "notifications",
                                                        "pointer_lock"};

struct PermissionsPolicy {
  std::vector<std::string> allow;  // from PAGE_PERMISSION_NAMES; none by default

  bool allows(std::string_view name) const;
};

struct AdministratorPolicy {
  UpdatePolicy update;
  KioskPolicy kiosk;
  PrintingPolicy printing;
  PermissionsPolicy permissions;
};

}  // namespace zelmo::policy
