#pragma once
// The installer kind this executable was packaged as. The build writes a default into a
// fixed-size record; packaging rewrites the record in the packaged copy of the executable
// (packaging/installer_kind_record.py), so one build serves every package kind.

#include <cstddef>
#include <string>
#include <string_view>

namespace zelmo::config {

// The record as it lies in the executable file: the tag, then the kind, padded with NUL bytes.
inline constexpr std::string_view INSTALLER_KIND_RECORD_TAG = "zelmo-pos installer kind record:";
inline constexpr std::size_t INSTALLER_KIND_FIELD_SIZE = 32;

struct InstallerKindRecord {
  char tag[INSTALLER_KIND_RECORD_TAG.size()];
  char kind[INSTALLER_KIND_FIELD_SIZE];
};

// Builds the record for `kind`; text beyond the field's last byte (which stays NUL) is dropped.
constexpr InstallerKindRecord make_installer_kind_record(std::string_view kind) {
  InstallerKindRecord record{};
  for (std::size_t i = 0; i < INSTALLER_KIND_RECORD_TAG.size(); ++i) record.tag[i] = INSTALLER_KIND_RECORD_TAG[i];
  for (std::size_t i = 0; i < kind.size() && i + 1 < INSTALLER_KIND_FIELD_SIZE; ++i) record.kind[i] = kind[i];
  return record;
}

// The kind text as recorded in this executable (up to the first NUL byte), unchecked: the
// updater maps anything but a known kind name to "unknown".
std::string recorded_installer_kind();

}  // namespace zelmo::config
