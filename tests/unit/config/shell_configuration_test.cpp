#include "config/shell_configuration.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <regex>
#include <string>

namespace zelmo::config {
namespace {

std::string source_text(const std::string& relative) {
  std::ifstream in(std::string(ZELMO_SOURCE_DIR) + "/" + relative, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::string base64_decode(const std::string& text) {
  static const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  unsigned buffer = 0;
  int bits = 0;
  for (const char c : text) {
    const auto at = alphabet.find(c);
    if (at == std::string::npos) break;
    buffer = (buffer << 6) | static_cast<unsigned>(at);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<char>((buffer >> bits) & 0xFF));
    }
  }
  return out;
}

class ShellConfigurationTest : public ::testing::Test {
 protected:
  ShellConfiguration configuration_ = make_shell_configuration();
};

TEST_F(ShellConfigurationTest, IdentityIsTheOneOtherPartsRead) {
  const Identity& identity = configuration_.identity;
  EXPECT_EQ(identity.product_name, "Zelmo POS");
  EXPECT_EQ(identity.version.text(), "1.0.2");
  EXPECT_EQ(identity.identifier, "com.zelmo.pos");
  EXPECT_TRUE(std::regex_match(identity.identifier, std::regex("[a-z0-9-]+\\.[a-z0-9-]+\\.[a-z0-9-]+")));
  EXPECT_EQ(identity.package_name, "zelmo-pos");
  EXPECT_EQ(identity.package_description, "Zelmo POS \xE2\x80\x94 caparaz\xC3\xB3n de escritorio (VEZOROD 1.41)");
  EXPECT_EQ(identity.package_description.size(), 53u);
  EXPECT_TRUE(identity.package_authors.empty());
}

TEST_F(ShellConfigurationTest, VersionComesFromTheProjectVersion) {
  std::smatch match;
  const std::string cmake = source_text("CMakeLists.txt");
  ASSERT_TRUE(std::regex_search(cmake, match, std::regex(R"(project\(\s*\w+\s+VERSION\s+([0-9.]+))")));
  EXPECT_EQ(configuration_.identity.version.text(), match[1].str());
}

TEST_F(ShellConfigurationTest, DeclaresExactlyTheSplashWindow) {
  ASSERT_EQ(configuration_.windows.size(), 1u);
  const WindowConfig& splash = configuration_.windows.front();
  EXPECT_EQ(splash.label, SPLASH_WINDOW_LABEL);
  EXPECT_EQ(splash.label, "splash");
  EXPECT_TRUE(splash.create_at_start);
  EXPECT_EQ(splash.builtin_path, "index.html");
  EXPECT_EQ(splash.title, "Zelmo POS");
  EXPECT_EQ(splash.inner_size, (LogicalSize{460, 280}));
  EXPECT_TRUE(splash.centered);
  EXPECT_FALSE(splash.min_inner_size.has_value());
  EXPECT_FALSE(splash.max_inner_size.has_value());
  EXPECT_FALSE(splash.resizable);
  EXPECT_FALSE(splash.decorations);
  EXPECT_TRUE(splash.shadow);
  EXPECT_FALSE(splash.transparent);
  EXPECT_TRUE(splash.visible);
  EXPECT_TRUE(splash.focus);
  EXPECT_TRUE(splash.focusable);
  EXPECT_TRUE(splash.maximizable && splash.minimizable && splash.closable);
  EXPECT_FALSE(splash.fullscreen || splash.maximized);
  EXPECT_FALSE(splash.always_on_top || splash.always_on_bottom || splash.skip_taskbar);
  EXPECT_FALSE(splash.content_protected);
  EXPECT_TRUE(splash.drag_drop);
  EXPECT_FALSE(splash.zoom_hotkeys);
  EXPECT_FALSE(splash.browser_extensions);
  EXPECT_FALSE(splash.incognito);
  EXPECT_TRUE(splash.javascript);
}

TEST_F(ShellConfigurationTest, SecurityAddsNoPolicy) {
  EXPECT_FALSE(configuration_.security.content_security_policy.has_value());
  EXPECT_FALSE(configuration_.security.freeze_prototype);
  EXPECT_FALSE(configuration_.security.asset_protocol);
  EXPECT_FALSE(configuration_.security.isolation);
}

TEST_F(ShellConfigurationTest, BundleNamesTheServiceIconsAndWindowIcon) {
  EXPECT_EQ(configuration_.bundle.external_binaries, (std::vector<std::string>{"binaries/zelmo-sidecar"}));
  EXPECT_EQ(configuration_.bundle.icons,
            (std::vector<std::string>{"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png",
                                      "icons/icon.icns", "icons/icon.ico"}));
  EXPECT_TRUE(configuration_.bundle.resources.empty());
  const std::string icon = source_text("icons/32x32.rgba");
  ASSERT_EQ(configuration_.bundle.window_icon_rgba.size(), 4096u);
  EXPECT_EQ(std::string(configuration_.bundle.window_icon_rgba.begin(), configuration_.bundle.window_icon_rgba.end()),
            icon);
}

TEST_F(ShellConfigurationTest, UpdaterUsesOneHttpsEndpointAndAMinisignKey) {
  const UpdaterConfig& updater = configuration_.updater;
  ASSERT_EQ(updater.endpoints.size(), 1u);
  EXPECT_TRUE(updater.endpoints[0].starts_with("https://"));
  EXPECT_TRUE(updater.endpoints[0].ends_with("/descargas/zelmo-pos/latest.json"));
  EXPECT_EQ(updater.endpoints[0].find('{'), std::string::npos);
  EXPECT_EQ(updater.install_mode, WindowsInstallMode::Passive);
  EXPECT_TRUE(updater.installer_args.empty());
  EXPECT_FALSE(updater.dangerous_insecure_transport || updater.dangerous_accept_invalid_certs ||
               updater.dangerous_accept_invalid_hostnames);

  ASSERT_EQ(updater.public_key.size(), 152u);
  EXPECT_TRUE(std::regex_match(updater.public_key, std::regex("[A-Za-z0-9+/]+")));
  const std::string file = base64_decode(updater.public_key);
  ASSERT_EQ(file.size(), 114u);
  const auto newline = file.find('\n');
  ASSERT_NE(newline, std::string::npos);
  const std::string comment = file.substr(0, newline);
  const std::string key_line = file.substr(newline + 1);
  EXPECT_TRUE(key_line.ends_with('\n'));
  std::smatch id;
  ASSERT_TRUE(std::regex_search(comment, id, std::regex("([0-9A-F]{16})$"))) << comment;
  const std::string key = base64_decode(key_line.substr(0, key_line.size() - 1));
  ASSERT_EQ(key_line.size(), 57u);
  ASSERT_EQ(key.size(), 42u);
  EXPECT_EQ(key.substr(0, 2), "Ed");
  // The comment shows the key id as a little-endian number.
  std::string shown;
  char digits[3];
  for (int i = 9; i >= 2; --i) {
    std::snprintf(digits, sizeof digits, "%02X", static_cast<unsigned char>(key[static_cast<std::size_t>(i)]));
    shown += digits;
  }
  EXPECT_EQ(shown, id[1].str());
}

}  // namespace
}  // namespace zelmo::config
