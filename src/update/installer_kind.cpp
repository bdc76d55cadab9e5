/*
 * Classifies a downloaded package by its leading bytes and names the installer file written for
 * it. Detection is a chain of prefix tests, and the first match decides the kind.
 */
#include "update/installer_kind.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <initializer_list>

namespace zelmo::update {
namespace {

bool starts_with(std::span<const std::uint8_t> bytes, std::initializer_list<std::uint8_t> prefix) {
  // The size test runs first, so a package shorter than the prefix is a non-match rather than a
  // read past its end.
  return bytes.size() >= prefix.size() && std::equal(prefix.begin(), prefix.end(), bytes.begin());
}

bool is_zip(std::span<const std::uint8_t> bytes) {
  return starts_with(bytes, {0x50, 0x4B, 0x03, 0x04}) || starts_with(bytes, {0x50, 0x4B, 0x05, 0x06}) ||
         starts_with(bytes, {0x50, 0x4B, 0x07, 0x08}) ||
         starts_with(bytes, {0x50, 0x4B, 0x30, 0x30, 0x50, 0x4B, 0x03, 0x04});
}

}  // namespace

UpdateResult<InstallerKind> detect_installer_kind(std::span<const std::uint8_t> package) {
  // An empty package matches no prefix and ends in InvalidBinaryFormat.
  if (is_zip(package)) return InstallerKind::Zip;
  if (starts_with(package, {'M', 'Z'})) return InstallerKind::Nsis;
  if (starts_with(package, {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1})) return InstallerKind::Msi;
  return update_fail(UpdateErrorKind::InvalidBinaryFormat, "invalid updater binary format");
}

std::string installer_file_name(std::string_view product_name, std::string_view version, InstallerKind kind) {
  std::string name;
  name.append(product_name).append("-").append(version).append("-installer");
  // Every kind except Msi gets ".exe": ("App", "1.2.0", Nsis) gives "App-1.2.0-installer.exe".
  name.append(kind == InstallerKind::Msi ? ".msi" : ".exe");
  return name;
}

}  // namespace zelmo::update
