#pragma once
// The compiled-in configuration of the shell. Built once at start and never changed.

#include "embedded_file.hpp"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace zelmo::config {

struct SemanticVersion {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  std::string pre;    // without the leading '-'
  std::string build;  // without the leading '+'

  // "1.0.2", "1.0.2-beta.1", "1.0.2+b7".
  std::string text() const;
};

struct Identity {
  std::string product_name;
  SemanticVersion version;
  std::string identifier;
  std::string package_name;
  std::string package_description;
  std::string package_authors;
};

struct LogicalSize {
  int width = 0;
  int height = 0;
  friend bool operator==(const LogicalSize&, const LogicalSize&) = default;
};

// A window declared in the configuration. Run-time windows use framework::WindowSpec.
struct WindowConfig {
  std::string label;
  bool create_at_start = true;
  std::string builtin_path;  // built-in content page, e.g. "index.html"
  std::string title;
  LogicalSize inner_size;
  bool centered = true;
  std::optional<LogicalSize> min_inner_size;
  std::optional<LogicalSize> max_inner_size;
  bool resizable = true;
  bool decorations = true;
  bool shadow = true;
  bool transparent = false;
  bool visible = true;
  bool focus = true;
  bool focusable = true;
  bool maximizable = true;
  bool minimizable = true;
  bool closable = true;
  bool fullscreen = false;
  bool maximized = false;
  bool always_on_top = false;
  bool always_on_bottom = false;
  bool skip_taskbar = false;
  bool content_protected = false;
  bool drag_drop = true;
  bool zoom_hotkeys = false;
  bool browser_extensions = false;
  bool incognito = false;
  bool javascript = true;
  bool autofill = true;
};

struct SecurityConfig {
  std::optional<std::string> content_security_policy;  // none: no policy is added anywhere
  bool freeze_prototype = false;
  bool asset_protocol = false;
  bool isolation = false;
};

struct BundleConfig {
  std::vector<std::string> external_binaries;  // "binaries/zelmo-sidecar"
  std::vector<std::string> icons;
  std::span<const std::uint8_t> window_icon_rgba;  // 32 x 32, 4 bytes a pixel, rows from the top
  std::vector<std::string> resources;
};

enum class WindowsInstallMode { BasicUi, Quiet, Passive };

struct UpdaterConfig {
  std::vector<std::string> endpoints;
  std::string public_key;  // base64 of a minisign public-key file; two, comma-separated, during a key rotation
  // The manifest must come with "{manifest URL}.minisig", a minisign signature of its exact
  // bytes by a trusted key; off reads an unsigned manifest as it is.
  bool manifest_signature_required = true;
  WindowsInstallMode install_mode = WindowsInstallMode::Passive;
  std::vector<std::string> installer_args;
  bool dangerous_insecure_transport = false;
  bool dangerous_accept_invalid_certs = false;
  bool dangerous_accept_invalid_hostnames = false;
  std::string extra_ca_file;  // empty in releases
  long download_stall_seconds = 60;  // a package download that crawls this long is resumed
  long install_idle_seconds = 300;    // nobody at the till this long: an install may start
};

// The target this executable was built for, as the updater names it.
struct BuildTarget {
  std::string os;              // "linux", "windows", "darwin"
  std::string arch;            // "x86_64", "aarch64", ...
  std::string installer_kind;  // "nsis", "msi", "deb", ... or "unknown"
};

struct ShellConfiguration {
  Identity identity;
  std::vector<WindowConfig> windows;
  std::span<const EmbeddedFile> builtin_content;  // Brotli streams keyed "/index.html", "/logo.png"
  SecurityConfig security;
  BundleConfig bundle;
  UpdaterConfig updater;
  BuildTarget target;
};

// Builds the record from the compiled-in constants.
ShellConfiguration make_shell_configuration();

// Label of the window the configuration creates at start.
inline constexpr std::string_view SPLASH_WINDOW_LABEL = "splash";

}  // namespace zelmo::config
