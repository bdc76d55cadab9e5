/*
 * Builds the shell's configuration from the compiled build settings. It sets the identity and
 * version, and one splash window that shows the built-in index.html in a 460 x 280 frameless,
 * centred, fixed-size window. It also sets the bundle files, the updater's endpoint, key and
 * limits, and the target, whose installer kind is read from the executable's record at run time.
 */
#include "shell_configuration.hpp"

#include "build_settings.hpp"

#include <string_view>
#include "embedded_content.hpp"
#include "installer_kind_record.hpp"

namespace zelmo::config {

// The pre-release and build parts are joined only when non-empty: 1, 4, 0 with pre "rc.1" and an
// empty build give "1.4.0-rc.1".
std::string SemanticVersion::text() const {
  std::string out = std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(patch);
  if (!pre.empty()) out += "-" + pre;
  if (!build.empty()) out += "+" + build;
  return out;
}

namespace {

WindowConfig splash_window() {
  WindowConfig w;
  w.label = std::string(SPLASH_WINDOW_LABEL);
  w.create_at_start = true;
  w.builtin_path = "index.html";
  w.title = build::PRODUCT_NAME;
  w.inner_size = {460, 280};
  w.centered = true;
  w.resizable = false;
  w.decorations = false;
  w.shadow = true;
  w.transparent = false;
  w.visible = true;
  w.focus = true;
  w.zoom_hotkeys = false;
  w.drag_drop = true;
  return w;
}

}  // namespace

ShellConfiguration make_shell_configuration() {
  ShellConfiguration c;
  // Field by field: GCC 12 at -O3 takes the temporaries of one aggregate initialiser for
  // uninitialised strings (a false -Wmaybe-uninitialized).
  c.identity.product_name = build::PRODUCT_NAME;
  c.identity.version.major = build::VERSION_MAJOR;
  c.identity.version.minor = build::VERSION_MINOR;
  c.identity.version.patch = build::VERSION_PATCH;
  c.identity.version.pre = build::VERSION_PRE;
  c.identity.version.build = build::VERSION_BUILD;
  c.identity.identifier = "com.zelmo.pos";
  c.identity.package_name = "zelmo-pos";
  c.identity.package_description = "Zelmo POS \xE2\x80\x94 caparaz\xC3\xB3n de escritorio (VEZOROD 1.41)";
  c.identity.package_authors = "";
  c.windows.push_back(splash_window());
  c.builtin_content = splash_content();
  c.security = SecurityConfig{};
  c.bundle.external_binaries = {"binaries/zelmo-sidecar"};
  c.bundle.icons = {"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png", "icons/icon.icns",
                    "icons/icon.ico"};
  // The bytes of the first window icon entry; window_icon() must return at least one.
  c.bundle.window_icon_rgba = window_icon()[0].bytes;
  c.updater.endpoints = {build::UPDATE_ENDPOINT};
  c.updater.public_key = build::UPDATE_PUBKEY;
  // Only the exact text "off" turns the requirement off; any other value, an empty one included,
  // keeps it.
  c.updater.manifest_signature_required = std::string_view(build::UPDATE_MANIFEST_SIGNATURE) != "off";
  c.updater.install_mode = WindowsInstallMode::Passive;
  c.updater.extra_ca_file = build::UPDATE_EXTRA_CA;
  c.updater.download_stall_seconds = build::DOWNLOAD_STALL_SECONDS;
  c.updater.install_idle_seconds = build::INSTALL_IDLE_SECONDS;
  // recorded_installer_kind reads the record that packaging may have rewritten, so the kind is the
  // packaged copy's, not the build default.
  c.target = BuildTarget{.os = build::TARGET_OS, .arch = build::TARGET_ARCH, .installer_kind = recorded_installer_kind()};
  return c;
}

}  // namespace zelmo::config
